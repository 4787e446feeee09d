#!/usr/bin/env node
// A stand-in for the Copilot language server in tests: it speaks the same
// JSON-RPC methods over Content-Length frames on standard input and output,
// without a network. What it answers comes from the JSON scenario in the
// environment variable TANDRO_FAKE_COPILOT; "test/received" returns every
// message it has read so far.
'use strict';

const scenario = JSON.parse(process.env.TANDRO_FAKE_COPILOT || '{}');
const received = [];
const answers = []; // the client's answers to our own requests
let conversations = 0;
const waiting = new Map(); // id of our own request -> resolve
let nextId = 1;
let confirmCount = 0;
let initiateCount = 0;

function send(message) {
  const body = Buffer.from(JSON.stringify(Object.assign({ jsonrpc: '2.0' }, message)), 'utf8');
  process.stdout.write(Buffer.concat([Buffer.from(`Content-Length: ${body.length}\r\n\r\n`, 'ascii'), body]));
}
const reply = (id, result) => send({ id, result });
const fail = (id, code, message) => send({ id, error: { code, message } });
const progress = (token, value) => send({ method: '$/progress', params: { token, value } });

function request(method, params) {
  const id = `srv-${nextId++}`;
  send({ id, method, params });
  return new Promise((resolve) => waiting.set(id, resolve));
}

// The ids of the n-th conversation or turn: conv-1 and turn-1 first.
function idsOf(n, params) {
  return { conversationId: params.conversationId || `conv-${n}`, turnId: `turn-${n}` };
}

// Each conversation's own script when "conversations" lists them, else the common one.
function stepsOf(n) {
  const own = scenario.conversations && scenario.conversations[n - 1];
  return own || scenario.conversation || [{ reply: 'Hi' }, { end: {} }];
}

async function runConversation(token, steps, ids) {
  progress(token, Object.assign({ kind: 'begin' }, ids));
  for (const step of steps) {
    if (step.reply !== undefined) {
      progress(token, { kind: 'report', reply: step.reply });
    } else if (step.tool) {
      // Like the real server, an invocation names its conversation and turn.
      const answer = await request('conversation/invokeClientTool', Object.assign({}, ids, step.tool));
      const content = answer.result ? answer.result[0] : answer.error;
      progress(token, { kind: 'report', reply: `[${step.tool.name}:${JSON.stringify(content)}]` });
    } else if (step.end) {
      progress(token, Object.assign({ kind: 'end' }, step.end));
    } else if (step.exit !== undefined) {
      process.exit(step.exit);
    } else if (step.wait) {
      await new Promise((resolve) => setTimeout(resolve, step.wait));
    }
  }
}

function handle(message) {
  if (message.method === undefined) {
    answers.push(message);
    const resolve = waiting.get(message.id);
    if (resolve) {
      waiting.delete(message.id);
      resolve(message);
    }
    return;
  }
  received.push(message);
  const { id, method, params } = message;
  switch (method) {
    case 'initialize':
      if (scenario.failInitialize) return fail(id, -32603, 'initialize refused');
      return reply(id, { capabilities: { textDocumentSync: 1 }, serverInfo: { name: 'fake-copilot', version: '1.0' } });
    case 'initialized':
      if (scenario.askConfiguration) request('workspace/configuration', { items: [{ section: 'copilot' }] });
      return;
    case 'checkStatus':
      return reply(id, scenario.status || { status: 'NotSignedIn' });
    case 'signInInitiate': {
      const answers = scenario.signInInitiate || [{ status: 'PromptUserDeviceFlow', userCode: 'ABCD-1234', verificationUri: 'https://example.invalid/device', expiresIn: 900 }];
      return reply(id, answers[Math.min(initiateCount++, answers.length - 1)]);
    }
    case 'signInConfirm':
      confirmCount += 1;
      if (scenario.confirmAfter !== undefined && confirmCount > scenario.confirmAfter)
        return reply(id, { status: 'OK', user: 'octo' });
      return fail(id, 1001, 'authorization pending');
    case 'signOut':
      if (scenario.failSignOut) return fail(id, 1002, 'sign-out refused');
      return reply(id, { status: 'NotSignedIn' });
    case 'copilot/models':
      if (!scenario.models) return fail(id, 1000, 'Not authenticated: NotSignedIn');
      return reply(id, scenario.models);
    case 'conversation/registerTools':
      return reply(id, (params.tools || []).map((t) => ({ displayName: t.name, status: 'enabled' })));
    case 'conversation/create':
    case 'conversation/turn': {
      if (scenario.failCreate) return fail(id, 1003, 'no conversation');
      const n = ++conversations;
      const ids = idsOf(n, params);
      if (scenario.answerCreateLast) {
        // Like a server that answers the request only once the turn is over.
        return void runConversation(params.workDoneToken, stepsOf(n), ids).then(() => reply(id, ids));
      }
      reply(id, ids);
      return void runConversation(params.workDoneToken, stepsOf(n), ids);
    }
    case 'test/answers':
      return reply(id, answers);
    case 'test/received':
      return reply(id, received.filter((m) => !params.method || m.method === params.method));
    case 'test/invoke':
      // Has the server invoke a tool outside a conversation and returns the reply.
      return void request(params.method || 'conversation/invokeClientTool', params.params).then((answer) => reply(id, answer));
    case 'test/silent':
      return;
    case 'test/exit':
      return process.exit(params && params.code !== undefined ? params.code : 3);
    default:
      if (id !== undefined) return fail(id, -32601, `Unhandled method ${method}`);
  }
}

let buffer = Buffer.alloc(0);
process.stdin.on('data', (chunk) => {
  buffer = Buffer.concat([buffer, chunk]);
  for (;;) {
    const end = buffer.indexOf('\r\n\r\n');
    if (end < 0) return;
    const match = /Content-Length:\s*(\d+)/i.exec(buffer.subarray(0, end).toString('ascii'));
    const length = match ? Number(match[1]) : 0;
    if (buffer.length < end + 4 + length) return;
    const body = buffer.subarray(end + 4, end + 4 + length).toString('utf8');
    buffer = buffer.subarray(end + 4 + length);
    handle(JSON.parse(body));
  }
});
process.stdin.on('end', () => process.exit(0));
