// The machine's processes as /proc shows them, for the benchmarks that follow a program's
// process tree.

import { readFileSync, readdirSync, readlinkSync } from 'node:fs';

const PAGE = 4096;

// Every process now, by number: its parent, name, CPU ticks (user and system), resident
// bytes and, with `exe`, the program it runs. One that ends while the table is read is left
// out.
export function processTable({ exe = false } = {}) {
  const out = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const p = {
        ppid: Number(f[1]),
        comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')),
        ticks: Number(f[11]) + Number(f[12]),
        rss: Number(f[21]) * PAGE,
        exe: '',
      };
      if (exe) {
        try {
          p.exe = readlinkSync(`/proc/${name}/exe`);
        } catch {}
      }
      out.set(Number(name), p);
    } catch {}
  }
  return out;
}

// The children of each process of a table, by the parent's number.
export function childrenOf(table) {
  const kids = new Map();
  for (const [pid, { ppid }] of table) kids.set(ppid, [...(kids.get(ppid) ?? []), pid]);
  return kids;
}

// `root` and every process below it, of those in the table, parents before their children.
export function descendants(table, root) {
  const kids = childrenOf(table);
  const out = [];
  const stack = [root];
  while (stack.length) {
    const pid = stack.pop();
    if (table.has(pid)) out.push(pid);
    stack.push(...(kids.get(pid) ?? []));
  }
  return out;
}
