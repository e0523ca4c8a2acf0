// A loopback OpenAI-compatible model for the real gateway to call: GET …/models and POST
// …/chat/completions, streamed as SSE chunks or answered whole. Each caller decides the
// answer to each request; the framing around it is this module's, so that every check that
// records what the gateway makes of a model's output sees the same bytes. Only Node's
// standard library.
//
//   const model = await loopModel({ reply: (json) => ({ deltas: ['Hel', 'lo'] }) });
//
// Options:
//   models        the ids GET …/models lists; null answers that route 404, as many
//                 self-hosted servers do
//   id            the completion's `id` field
//   everyRoute    every request but GET …/models is a chat completion; otherwise a request
//                 other than POST …/chat/completions is answered 404
//   fallbackModel the whole answer's `model` when the request names none
//   reply(json)   the answer to a chat completion request (its body, null when not JSON):
//                   deltas     the content's pieces, streamed one a chunk (the first with the
//                              role), the whole answer their join
//                   reasoning  streamed first as `reasoning_content`, with the role, and in
//                              the whole answer's message
//                   usage      streamed in a chunk of its own after the finish, and in the
//                              whole answer; none without it
//                   toolCalls  [{ name, arguments }]: streamed after the content as the
//                              model's calls of those tools, finished as "tool_calls"
//                   endless    { content, every }: instead of the finish, a piece with the
//                              role every `every` ms until the reader goes (asked whole: no
//                              answer at all)
//
// Resolves to { port, base (the /v1 address), requests ({ method, url, auth, json } each),
// close() (which also cuts the endless streams) }.

import http from 'node:http';

export function loopModel({ models = null, id = 'chatcmpl-loop', everyRoute = false, fallbackModel, reply }) {
  const requests = [];
  const endless = new Set();
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      let json = null;
      try { json = JSON.parse(body); } catch { /* not JSON */ }
      requests.push({ method: req.method, url: req.url, auth: req.headers.authorization ?? null, json });
      if (req.method === 'GET' && req.url.endsWith('/models')) {
        if (!models) {
          res.writeHead(404).end('not found');
          return;
        }
        res.setHeader('Content-Type', 'application/json');
        res.end(JSON.stringify({ object: 'list', data: models.map((m) => ({ id: m, object: 'model' })) }));
        return;
      }
      if (!everyRoute && (req.method !== 'POST' || !req.url.endsWith('/chat/completions'))) {
        res.writeHead(404).end('not found');
        return;
      }
      const answer = reply(json);
      const deltas = answer.deltas ?? [];
      if (json?.stream) {
        res.setHeader('Content-Type', 'text/event-stream');
        const chunk = (delta, finish) => `data: ${JSON.stringify({ id, object: 'chat.completion.chunk', created: 1, model: json.model,
          choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;
        if (answer.reasoning) res.write(chunk({ role: 'assistant', reasoning_content: answer.reasoning }, null));
        deltas.forEach((content, i) => res.write(chunk(i === 0 ? { role: 'assistant', content } : { content }, null)));
        if (answer.endless) {
          const timer = setInterval(() => res.write(chunk({ role: 'assistant', content: answer.endless.content }, null)), answer.endless.every);
          endless.add(res);
          res.on('close', () => { clearInterval(timer); endless.delete(res); });
          return;
        }
        if (answer.toolCalls?.length) {
          const calls = answer.toolCalls.map((c, index) => ({ index, id: `call_${index + 1}`, type: 'function',
            function: { name: c.name, arguments: JSON.stringify(c.arguments ?? {}) } }));
          res.write(chunk(deltas.length ? { tool_calls: calls } : { role: 'assistant', tool_calls: calls }, null));
          res.write(chunk({}, 'tool_calls'));
          res.end('data: [DONE]\n\n');
          return;
        }
        res.write(chunk({}, 'stop'));
        if (answer.usage) {
          res.write(`data: ${JSON.stringify({ id, object: 'chat.completion.chunk', created: 1, model: json.model, choices: [], usage: answer.usage })}\n\n`);
        }
        res.end('data: [DONE]\n\n');
        return;
      }
      // Asked whole, an endless answer never comes.
      if (answer.endless) {
        endless.add(res);
        res.on('close', () => endless.delete(res));
        return;
      }
      res.setHeader('Content-Type', 'application/json');
      res.end(JSON.stringify({ id, object: 'chat.completion', created: 1, model: json?.model ?? fallbackModel,
        choices: [{ index: 0, message: { role: 'assistant', content: deltas.join(''), reasoning_content: answer.reasoning },
          finish_reason: 'stop' }], usage: answer.usage }));
    });
  });
  const close = () => {
    for (const res of endless) res.destroy();
    server.close();
  };
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
    const { port } = server.address();
    resolve({ port, base: `http://127.0.0.1:${port}/v1`, requests, close });
  }));
}
