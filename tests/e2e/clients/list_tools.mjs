#!/usr/bin/env node
// A real MCP client (@modelcontextprotocol/sdk) over Streamable HTTP: connects
// to the URL, lists the tools and calls `ping`. Prints the tool names and the
// address the connection went to; exit 1 with the error when it cannot.
//
//   node tests/e2e/clients/list_tools.mjs http://localhost:4100/mcp
import dns from 'node:dns/promises';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const url = new URL(process.argv[2]);
try {
  const first = await dns.lookup(url.hostname);
  const client = new Client({ name: 'corvanti-e2e-list-tools', version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(url));
  const names = (await client.listTools()).tools.map((t) => t.name).sort();
  const pong = await client.callTool({ name: 'ping', arguments: {} });
  await client.close();
  if (pong.content?.[0]?.text !== 'pong') throw new Error(`ping answered ${JSON.stringify(pong)}`);
  console.log(`${url.hostname} -> ${first.address}: ${names.join(', ')}`);
} catch (error) {
  console.error(`${error?.message ?? error}${error?.cause ? ` (${error.cause.message ?? error.cause})` : ''}`);
  process.exit(1);
}
