import { describe, expect, it } from 'vitest';
import { formatChatError } from '@mgnt/stores/chat/errors';

describe('formatChatError', () => {
  const long = `rate limit reached ${'x'.repeat(400)}`;
  it.each([
    ['429 Too Many Requests: try again in 20 seconds', '⚠️ Too Many Requests: try again in 20 seconds'],
    [long, '⚠️ API rate limit reached. Please try again later.'],
    ['{"error":{"type":"invalid_request_error","message":"bad model"}}', 'LLM error invalid_request_error: bad model'],
    ['400 {"error":{"type":"invalid_request_error","message":"bad model"}}', 'HTTP 400 invalid_request_error: bad model'],
    ['API error: {"type":"error","error":{"type":"error","message":"boom"}}', 'LLM error: boom'],
    ['502: Bad Gateway', 'HTTP 502: Bad Gateway'],
    ['Error: something broke', 'Something broke'],
    ['   ', 'LLM request failed with an unknown error.'],
    [undefined, 'LLM request failed with an unknown error.'],
    ['getaddrinfo ENOTFOUND api.example.com', 'LLM request failed: DNS lookup for the provider endpoint failed.'],
    ['connect ECONNREFUSED 127.0.0.1:443', 'LLM request failed: connection refused by the provider endpoint.'],
    ['socket hang up', 'LLM request failed: network connection was interrupted.'],
    ['fetch failed', 'LLM request failed: network connection error.'],
    [
      '{"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}}',
      'The AI service is temporarily overloaded. Please try again in a moment.',
    ],
    [
      '402 Payment Required',
      "⚠️ API provider returned a billing error — your API key has run out of credits or has an insufficient balance. Check your provider's billing dashboard and top up or switch to a different API key.",
    ],
    ['⚠️ already formatted', '⚠️ already formatted'],
    ['HTTP 500: upstream', 'HTTP 500: upstream'],
    ["Error invoking remote method 'chat': model missing", 'Model missing'],
    ['503 ' + 'y'.repeat(400), `HTTP 503: ${'y'.repeat(300)}…`],
    ['gateway error: ', 'gateway error:'],
  ])('%j → %j', (raw, out) => {
    expect(formatChatError(raw)).toBe(out);
  });
});
