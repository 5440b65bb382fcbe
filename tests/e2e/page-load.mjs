// How long the page takes to load from the program, against nginx serving the
// same built files (web/dist) in the same run: from the navigation to "/"
// until the last of the built files the browser asks for, the listing and the
// addresses has been answered. Measured in the browser's own performance
// timeline, each load in a fresh context (empty cache) of one Chromium, the
// two servers taking turns (program, nginx, program, nginx, ...) after one
// untimed load of each. nginx answers the listing and the addresses with the
// program's own answers to the page's first load, saved as files, so both
// send the same bytes with the same content types; every file is compared
// before anything is timed. Prints each run and the medians; asserts nothing.
// Run by hand or from a benchmark:
//
//   VANDREL_BINARY=build/src/vandrel node tests/e2e/page-load.mjs
//
// RUNS (5) loads of each; VANDREL_DIST (web/dist) is the built set the binary
// carries; VANDREL_NGINX (nginx) the nginx program.
//
// A browser never asks for the source maps, and of the four Ionicons files
// only the first format it supports (WOFF2), so those are not waited for.

import { spawn } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { HERE, answers, freePort, launchBrowser, startServer } from './support.mjs'

const RUNS = Number(process.env.RUNS || 5)
const DIST = path.resolve(process.env.VANDREL_DIST || path.join(HERE, '..', '..', 'web', 'dist'))
const NGINX = process.env.VANDREL_NGINX || 'nginx'
// What must have been answered, as regular expressions over the path.
const WANTED = [
  ['document', '^/$'],
  ['stylesheet', '^/static/css/app\\.[0-9a-f]{32}\\.css$'],
  ['loader', '^/static/js/manifest\\.[0-9a-f]{20}\\.js$'],
  ['library bundle', '^/static/js/vendor\\.[0-9a-f]{20}\\.js$'],
  ['page bundle', '^/static/js/app\\.[0-9a-f]{20}\\.js$'],
  ['banner', '^/static/img/banner\\.[0-9a-f]{7}\\.png$'],
  ['icon font', '^/static/(fonts|img)/ionicons\\.[0-9a-f]{7}\\.'],
  ['listing', '^/api/getPageListFile$'],
  ['addresses', '^/api/getLocalUrls$']
]
const API = ['/api/getPageListFile', '/api/getLocalUrls']

const files = Array.from({ length: 20 }, (_, i) => ({ name: `file-${i}.txt`, content: `${i}\n`, mtime: 1700000000 + i }))

const sleep = ms => new Promise(resolve => setTimeout(resolve, ms))
const median = xs => {
  const s = [...xs].sort((a, b) => a - b)
  const m = s.length >> 1
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2
}

function builtFiles (dir, rel = '') {
  return fs.readdirSync(path.join(dir, rel), { withFileTypes: true }).flatMap(e => {
    const r = rel ? `${rel}/${e.name}` : e.name
    return e.isDirectory() ? builtFiles(dir, r) : [r]
  })
}
// Where a built file is served: the document at "/", the rest as they lie.
const urlPath = rel => (rel === 'index.html' ? '/' : `/${rel}`)

async function get (origin, pathAndQuery) {
  const res = await fetch(origin + pathAndQuery)
  return { status: res.status, type: res.headers.get('content-type'), body: Buffer.from(await res.arrayBuffer()) }
}

// One load in a fresh context: milliseconds until the last wanted answer.
// With `keep`, the bodies and content types of the API answers are kept
// there, under the path and query the page asked for.
async function load (browser, origin, keep) {
  const context = await browser.newContext()
  try {
    const page = await context.newPage()
    const kept = []
    if (keep) {
      page.on('response', res => {
        const url = new URL(res.url())
        if (API.includes(url.pathname)) {
          kept.push(res.body().then(body => { keep[url.pathname] = { query: url.search, type: res.headers()['content-type'], body } }))
        }
      })
    }
    await page.goto(origin + '/')
    // Resource entries of this document, relative to its navigation start.
    const entries = await page.waitForFunction(wanted => {
      const all = [performance.getEntriesByType('navigation')[0], ...performance.getEntriesByType('resource')]
        .filter(e => e && e.responseEnd > 0)
        .map(e => ({ path: new URL(e.name).pathname, end: e.responseEnd }))
      const found = wanted.map(src => all.find(e => new RegExp(src).test(e.path)))
      return found.every(Boolean) && found
    }, WANTED.map(([, source]) => source), { timeout: 30000 }).then(h => h.jsonValue())
    await Promise.all(kept)
    const slowest = entries.reduce((a, b) => (b.end > a.end ? b : a))
    return { ms: slowest.end, last: slowest.path }
  } finally {
    await context.close()
  }
}

// nginx over a copy of the built set and the saved API answers, every file
// served with the content type the program gave it. Started in the
// foreground, so that its master's process id is known.
async function startNginx (dir, types, api) {
  const conf = path.join(dir, 'nginx.conf')
  const port = await freePort()
  const typeLines = Object.entries(types).map(([ext, type]) => `        "${type}" ${ext};`).join('\n')
  const apiLocations = API.map(p =>
    `        location = ${p} { default_type "${api[p].type}"; alias ${path.join(dir, 'api', path.basename(p))}; }`).join('\n')
  fs.writeFileSync(conf, `daemon off;
worker_processes auto;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log;
events {}
http {
    access_log ${dir}/access.log;
    client_body_temp_path ${dir}/body;
    proxy_temp_path ${dir}/proxy;
    fastcgi_temp_path ${dir}/fastcgi;
    uwsgi_temp_path ${dir}/uwsgi;
    scgi_temp_path ${dir}/scgi;
    sendfile on;
    tcp_nopush on;
    types {
${typeLines}
    }
    default_type application/octet-stream;
    server {
        listen 127.0.0.1:${port};
        root ${dir}/root;
        location = / { try_files /index.html =404; }
        location /static/ { }
${apiLocations}
        location / { return 404; }
    }
}
`)
  const child = spawn(NGINX, ['-p', dir, '-e', path.join(dir, 'error.log'), '-c', conf], { stdio: 'ignore' })
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return
    const exited = new Promise(resolve => child.once('exit', resolve))
    child.kill('SIGTERM') // the master ends its workers before it exits
    await Promise.race([exited, sleep(5000)])
  }
  // A crash of this script still ends it.
  process.on('exit', () => { try { child.kill('SIGTERM') } catch {} })
  const spawned = new Promise((resolve, reject) => { child.once('spawn', resolve); child.once('error', reject) })
  await spawned
  for (let i = 0; !await answers(port); i++) {
    const log = () => { try { return fs.readFileSync(path.join(dir, 'error.log'), 'utf8') } catch { return '' } }
    if (child.exitCode !== null) throw new Error(`nginx exited (${child.exitCode}): ${log()}`)
    if (i > 500) { await stop(); throw new Error(`nginx does not answer on port ${port}: ${log()}`) }
    await sleep(10)
  }
  return { origin: `http://127.0.0.1:${port}`, stop }
}

if (!fs.existsSync(path.join(DIST, 'index.html'))) {
  throw new Error(`${DIST} holds no built page: build the page first, or set VANDREL_DIST`)
}
const server = await startServer({ files })
// nginx's workers run as an unprivileged user when started by root, so what
// they read is readable by all.
const refDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vandrel-page-ref-'))
fs.chmodSync(refDir, 0o755)
let browser, nginx
const times = { vandrel: [], nginx: [] }
try {
  browser = await launchBrowser()
  const built = builtFiles(DIST)
  fs.cpSync(DIST, path.join(refDir, 'root'), { recursive: true })
  for (const rel of ['', ...built.flatMap(r => r.split('/').slice(0, -1).map((_, i, parts) => parts.slice(0, i + 1).join('/')))]) {
    fs.chmodSync(path.join(refDir, 'root', rel), 0o755)
  }

  // The program must carry this very set; its content types go to nginx.
  const types = {}
  for (const rel of built) {
    const got = await get(server.origin, urlPath(rel))
    if (got.status !== 200 || !got.body.equals(fs.readFileSync(path.join(DIST, rel)))) {
      throw new Error(`the program's ${urlPath(rel)} (status ${got.status}) is not ${path.join(DIST, rel)}: it carries another build of the page`)
    }
    const ext = path.extname(rel).slice(1)
    if (types[ext] !== undefined && types[ext] !== got.type) throw new Error(`.${ext} files come with both ${types[ext]} and ${got.type}`)
    types[ext] = got.type
    fs.chmodSync(path.join(refDir, 'root', rel), 0o644)
  }

  // The untimed first load of the program gives the API answers nginx sends.
  const api = {}
  await load(browser, server.origin, api)
  fs.mkdirSync(path.join(refDir, 'api'), { mode: 0o755 })
  for (const p of API) {
    if (!api[p]) throw new Error(`the page did not ask for ${p}`)
    fs.writeFileSync(path.join(refDir, 'api', path.basename(p)), api[p].body, { mode: 0o644 })
  }
  nginx = await startNginx(refDir, types, api)

  // Both servers must give the same bytes and types for everything.
  for (const p of [...built.map(urlPath), ...API.map(p => p + api[p].query)]) {
    const [v, n] = await Promise.all([get(server.origin, p), get(nginx.origin, p)])
    if (n.status !== v.status || n.type !== v.type || !n.body.equals(v.body)) {
      throw new Error(`${p}: the program answers ${v.status} ${v.type} (${v.body.length} bytes), nginx ${n.status} ${n.type} (${n.body.length} bytes)`)
    }
  }
  await load(browser, nginx.origin)

  for (let run = 1; run <= RUNS; run++) {
    const v = await load(browser, server.origin)
    const n = await load(browser, nginx.origin)
    times.vandrel.push(v.ms)
    times.nginx.push(n.ms)
    console.log(`run ${run}: vandrel ${v.ms.toFixed(1)} ms (last answered: ${v.last}), nginx ${n.ms.toFixed(1)} ms (last answered: ${n.last})`)
  }
} finally {
  await browser?.close()
  await nginx?.stop()
  await server.stop()
  fs.rmSync(refDir, { recursive: true, force: true })
}
console.log(`page load, median of ${RUNS}: vandrel ${median(times.vandrel).toFixed(1)} ms, nginx ${median(times.nginx).toFixed(1)} ms`)
