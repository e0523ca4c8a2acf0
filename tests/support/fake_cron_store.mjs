// The scheduled jobs of the test doubles, kept where the gateway keeps its job store
// ($HOME/.openclaw/cron/jobs.json, {"version":1,"jobs":[...]}), so that the fake gateway's
// cron requests, the fake command-line tool's cron runs and the program's own store
// reader all see one list. Only Node's standard library is used.

import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export function defaultStorePath() {
  return path.join(process.env.HOME || os.homedir(), '.openclaw', 'cron', 'jobs.json');
}

export function loadJobs(store) {
  try {
    const doc = JSON.parse(fs.readFileSync(store, 'utf8'));
    return Array.isArray(doc.jobs) ? doc.jobs : [];
  } catch {
    return [];
  }
}

export function saveJobs(store, jobs) {
  fs.mkdirSync(path.dirname(store), { recursive: true });
  fs.writeFileSync(store, JSON.stringify({ version: 1, jobs }, null, 2));
}

// A new job from a job document as the program sends it.
export function createJob(store, doc) {
  const jobs = loadJobs(store);
  const now = Date.now();
  const job = { id: crypto.randomUUID(), enabled: true, createdAtMs: now, updatedAtMs: now, wakeMode: 'now', state: {}, ...doc };
  jobs.push(job);
  saveJobs(store, jobs);
  return job;
}

// The job with its members replaced by those of the patch; null when there is none.
export function updateJob(store, id, patch) {
  const jobs = loadJobs(store);
  const job = jobs.find((j) => j.id === id);
  if (!job) return null;
  Object.assign(job, patch || {});
  job.updatedAtMs = Date.now();
  saveJobs(store, jobs);
  return job;
}

export function removeJob(store, id) {
  const jobs = loadJobs(store);
  const left = jobs.filter((j) => j.id !== id);
  saveJobs(store, left);
  return left.length !== jobs.length;
}

// Marks a run as done at once: the doubles have no agent to run it.
export function runJob(store, id) {
  return updateJob(store, id, { state: { lastRunAtMs: Date.now(), lastRunStatus: 'ok' } });
}
