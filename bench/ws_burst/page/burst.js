// Counts the agent events that reach this page through the page API while the bench's
// gateway pushes its burst, and reports the count and the time from the first event to
// the last (the one whose data says `last`) through the fixture's smoke_report command.
let count = 0;
let first = 0;
const connectAt = performance.now();
await tolva.event.listen('tolva:agent-event', (e) => {
  if (count === 0) first = performance.now();
  count += 1;
  if (e.payload && e.payload.data && e.payload.data.last) {
    const ms = performance.now() - first;
    tolva.invoke('smoke_report', { name: 'burst', value: { count, ms, first: first - connectAt } });
  }
});
await tolva.invoke('connect_gateway', {});
