// Shared pieces of the browser tests: the real vandrel program in a folder of
// its own, a headless Chromium on loopback, and small helpers that read the
// page the way a user sees it.

import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import net from 'node:net'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'

export const HERE = path.dirname(fileURLToPath(import.meta.url))
export const ARTIFACTS = path.join(HERE, 'artifacts')
export const CHROMIUM = process.env.VANDREL_CHROMIUM || '/usr/bin/chromium'

export const PHONE_UA = 'Mozilla/5.0 (iPhone; CPU iPhone OS 16_6 like Mac OS X) AppleWebKit/605.1.15 ' +
  '(KHTML, like Gecko) Version/16.6 Mobile/15E148 Safari/604.1'

// Everything this process started, so that a crashed test still ends it.
const live = new Set()
process.on('exit', () => {
  for (const pid of live) {
    try { process.kill(pid, 'SIGKILL') } catch {}
  }
})
// Other helpers' processes (browsers, drivers, Xvfb) join the same list.
export const track = pid => live.add(pid)
export const untrack = pid => live.delete(pid)

function binary () {
  const bin = process.env.VANDREL_BINARY
  if (!bin) throw new Error('VANDREL_BINARY is not set: point it at the built vandrel program')
  if (!fs.existsSync(bin)) throw new Error(`VANDREL_BINARY ${bin} does not exist`)
  return path.resolve(bin)
}

// A port that was free a moment ago; the program moves to the nearest free
// one if it is taken by then, and says which on its launcher line.
export function freePort () {
  return new Promise((resolve, reject) => {
    const srv = net.createServer()
    srv.once('error', reject)
    srv.listen(0, () => {
      const { port } = srv.address()
      srv.close(() => resolve(port))
    })
  })
}

// Whether something accepts connections on the port now.
export function answers (port) {
  return new Promise(resolve => {
    const sock = net.connect({ host: '127.0.0.1', port })
    sock.once('connect', () => { sock.destroy(); resolve(true) })
    sock.once('error', () => resolve(false))
  })
}

const sleep = ms => new Promise(resolve => setTimeout(resolve, ms))

function waitExit (child, ms) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(true)
  return new Promise(resolve => {
    const timer = setTimeout(() => resolve(false), ms)
    child.once('exit', () => { clearTimeout(timer); resolve(true) })
  })
}

// Writes `files` ({ name, content, mtime: Unix seconds }) into `dir`.
export function writeFiles (dir, files) {
  fs.mkdirSync(dir, { recursive: true })
  for (const f of files) {
    const p = path.join(dir, f.name)
    fs.writeFileSync(p, f.content ?? '')
    if (f.mtime !== undefined) fs.utimesSync(p, f.mtime, f.mtime)
  }
}

// Starts the program as its own tests do: a link named vandrel in a fresh
// folder (so its data directory, <folder>/data, is private to this server), a
// do-nothing xdg-open first on PATH, and -port. `files` are put into the data
// directory before the start.
export async function startServer ({ files = [] } = {}) {
  const target = binary()
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vandrel-e2e-'))
  const program = path.join(dir, 'vandrel')
  fs.symlinkSync(target, program)
  const stubs = path.join(dir, 'stub-bin')
  fs.mkdirSync(stubs)
  fs.writeFileSync(path.join(stubs, 'xdg-open'), '#!/bin/sh\nexit 0\n', { mode: 0o755 })
  const dataDir = path.join(dir, 'data')
  if (files.length) writeFiles(dataDir, files)

  const child = spawn(program, ['-port', String(await freePort())], {
    cwd: dir,
    env: { ...process.env, PATH: `${stubs}:${process.env.PATH || '/usr/bin:/bin'}` },
    stdio: ['ignore', 'pipe', 'pipe']
  })
  live.add(child.pid)
  let out = ''
  let err = ''
  child.stdout.setEncoding('utf8').on('data', s => { out += s })
  child.stderr.setEncoding('utf8').on('data', s => { err += s })

  const server = {
    dir,
    dataDir,
    port: 0,
    origin: '',
    stdout: () => out,
    stderr: () => err,
    alive: () => child.exitCode === null && child.signalCode === null,
    // Ends the program (and only it) and removes its folder. Tells whether
    // it was still running, so a test can tell a crash from a clean stop.
    async stop () {
      const wasAlive = server.alive()
      if (wasAlive) {
        child.kill('SIGTERM')
        if (!await waitExit(child, 5000)) {
          child.kill('SIGKILL')
          await waitExit(child, 5000)
        }
      }
      live.delete(child.pid)
      fs.rmSync(dir, { recursive: true, force: true })
      return wasAlive
    }
  }

  try {
    const launcher = /exec commad :\[xdg-open http:\/\/localhost:(\d+)\]/
    const deadline = Date.now() + 20000
    while (!server.port) {
      const m = launcher.exec(out)
      if (m) server.port = Number(m[1])
      else if (!server.alive()) throw new Error(`vandrel exited early (${child.exitCode ?? child.signalCode}): ${err}`)
      else if (Date.now() > deadline) throw new Error(`vandrel printed no launcher line; stdout: ${out}`)
      else await sleep(10)
    }
    while (!await answers(server.port)) {
      if (!server.alive()) throw new Error(`vandrel exited early (${child.exitCode ?? child.signalCode}): ${err}`)
      if (Date.now() > deadline) throw new Error(`vandrel does not answer on port ${server.port}`)
      await sleep(10)
    }
    server.origin = `http://127.0.0.1:${server.port}`
    return server
  } catch (e) {
    await server.stop()
    throw e
  }
}

const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync']

// Debian's Chromium, never a downloaded one. Playwright gives every launch a
// fresh profile folder of its own and removes it on close. Launched as a
// server so that its process id is known and a stuck browser can be ended.
// `args` are added to the usual command line.
export async function launchBrowser ({ args = [] } = {}) {
  const browserServer = await chromium.launchServer({
    executablePath: CHROMIUM,
    headless: true,
    args: [...CHROMIUM_ARGS, ...args]
  })
  const pid = browserServer.process().pid
  live.add(pid)
  let browser
  try {
    browser = await chromium.connect(browserServer.wsEndpoint())
  } catch (e) {
    try { process.kill(pid, 'SIGKILL') } catch {}
    throw e
  }
  return {
    browser,
    // A desktop context in UTC unless told otherwise.
    newContext: async (options = {}) => {
      const context = await browser.newContext({
        viewport: { width: 1280, height: 900 },
        timezoneId: 'UTC',
        locale: 'zh-CN',
        acceptDownloads: true,
        ...options
      })
      context.setDefaultTimeout(15000)
      return context
    },
    async close () {
      let timer
      const closed = browser.close().then(() => browserServer.close()).then(() => true, () => false)
      const stuck = new Promise(resolve => { timer = setTimeout(() => resolve(false), 10000) })
      const ok = await Promise.race([closed, stuck])
      clearTimeout(timer)
      if (!ok) {
        try { process.kill(pid, 'SIGKILL') } catch {}
      }
      live.delete(pid)
    }
  }
}

// Opens a page that records uncaught script errors (as `page.errors`).
export async function openPage (context, url) {
  const page = await context.newPage()
  page.errors = []
  page.on('pageerror', e => page.errors.push(String(e)))
  if (url) await page.goto(url)
  return page
}

// Retries `check` (which throws on mismatch) until it passes; after `ms`
// the last mismatch is thrown. The limit only stops a hung page from hanging
// the run: nothing is measured.
export async function until (check, ms = 10000) {
  const deadline = Date.now() + ms
  for (;;) {
    try {
      return await check()
    } catch (e) {
      if (Date.now() > deadline) throw e
      await sleep(50)
    }
  }
}

// The table's rows as [name, time] pairs, as shown.
export function tableRows (page) {
  return page.$$eval('.ivu-table-body tr.ivu-table-row', trs => trs.map(tr => {
    const cells = tr.querySelectorAll('td')
    return [cells[0].innerText.trim(), cells[1].innerText.replace(/\s+/g, ' ').trim()]
  }))
}

export const rowNames = async page => (await tableRows(page)).map(r => r[0])

// The pager's total text ("共 12 条"), its highlighted page and its last page.
export async function pager (page) {
  return page.$eval('.ivu-page', el => ({
    total: el.querySelector('.ivu-page-total')?.innerText.trim(),
    current: Number(el.querySelector('.ivu-page-item-active')?.getAttribute('title')),
    last: Math.max(0, ...[...el.querySelectorAll('.ivu-page-item')].map(li => Number(li.getAttribute('title'))))
  }))
}

// The time text that the page must show for Unix seconds in UTC.
export function utcText (seconds) {
  return new Date(seconds * 1000).toISOString().slice(0, 19).replace('T', ' ')
}

// The server's own answer for a path, parsed as JSON.
export async function getJson (server, pathAndQuery) {
  const res = await fetch(server.origin + pathAndQuery)
  return { status: res.status, body: await res.json() }
}

export function artifact (name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true })
  return path.join(ARTIFACTS, name)
}

// Starts a test group: the program over `files`, a browser started with
// `browserArgs`, and one context made with `contextOptions`. If the browser
// cannot start, the program is stopped again before the failure is passed on.
export async function setUp ({ files, contextOptions, browserArgs } = {}) {
  const server = await startServer({ files })
  try {
    const browser = await launchBrowser({ args: browserArgs })
    const context = await browser.newContext(contextOptions)
    return { server, browser, context }
  } catch (e) {
    await server.stop()
    throw e
  }
}

// Ends a test group: the browser first, then the program, which must still
// be running (a program that died during the tests fails the group).
export async function stopAll (server, browser) {
  await browser?.close()
  const wasAlive = await server?.stop()
  assert.ok(wasAlive, 'the program ended by itself during the tests')
}
