// A first page for the installer window: it asks the native side for the
// prerequisite checks through the `corvanti` object and shows the answer.
'use strict';

const $ = (id) => document.getElementById(id);

function showChecks(checks) {
  const list = $('checks');
  list.replaceChildren();
  for (const check of checks) {
    const row = document.createElement('li');
    row.className = check.passed ? 'passed' : 'failed';
    const mark = document.createElement('span');
    mark.className = 'mark';
    mark.textContent = check.passed ? '✓' : '✗';
    const text = document.createElement('span');
    text.textContent = `${check.name}: ${check.message}`;
    row.append(mark, text);
    list.append(row);
  }
}

async function runChecks() {
  $('busy').style.display = 'inline-block';
  $('status').textContent = 'Checking…';
  try {
    const checks = await window.corvanti.invoke('check_all_prereqs');
    showChecks(checks);
    const passed = checks.filter((c) => c.passed).length;
    $('status').textContent = `${passed} of ${checks.length} checks passed.`;
  } catch (error) {
    $('status').textContent = `The checks could not run: ${error}`;
  } finally {
    $('busy').style.display = 'none';
  }
}

document.addEventListener('DOMContentLoaded', () => {
  if (!window.corvanti) {
    $('status').textContent = 'This page runs inside the Corvanti Installer window.';
    return;
  }
  $('btn-check').addEventListener('click', runChecks);
  $('btn-dashboard').addEventListener('click', () => {
    window.corvanti.system.open('http://localhost:4100').catch((error) => {
      $('status').textContent = String(error);
    });
  });
  $('btn-close').addEventListener('click', () => window.corvanti.window.close());
  runChecks();
});
