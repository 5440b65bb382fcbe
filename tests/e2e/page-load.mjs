// How long the page takes to load from the program: from the navigation to
// "/" until the last of the built files the browser asks for, the listing and
// the addresses has been answered. Measured in the browser's own performance
// timeline, each run in a fresh context (empty cache). Prints each run and
// the median; asserts nothing. Run by hand or from a benchmark:
//
//   VANDREL_BINARY=build/src/vandrel node tests/e2e/page-load.mjs   # RUNS=5 by default
//
// A browser never asks for the source maps, and of the four Ionicons files
// only the first format it supports (WOFF2), so those are not waited for.

import { launchBrowser, startServer } from './support.mjs'

const RUNS = Number(process.env.RUNS || 5)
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

const files = Array.from({ length: 20 }, (_, i) => ({ name: `file-${i}.txt`, content: `${i}\n`, mtime: 1700000000 + i }))
const server = await startServer({ files })
const browser = await launchBrowser()
const times = []
try {
  for (let run = 1; run <= RUNS; run++) {
    const context = await browser.newContext()
    const page = await context.newPage()
    await page.goto(server.origin + '/')
    // Resource entries of this document, relative to its navigation start.
    const entries = await page.waitForFunction(wanted => {
      const all = [performance.getEntriesByType('navigation')[0], ...performance.getEntriesByType('resource')]
        .filter(e => e && e.responseEnd > 0)
        .map(e => ({ path: new URL(e.name).pathname, end: e.responseEnd }))
      const found = wanted.map(src => all.find(e => new RegExp(src).test(e.path)))
      return found.every(Boolean) && found
    }, WANTED.map(([, source]) => source), { timeout: 30000 }).then(h => h.jsonValue())
    const total = Math.max(...entries.map(e => e.end))
    times.push(total)
    const slowest = entries.reduce((a, b) => (b.end > a.end ? b : a))
    console.log(`run ${run}: ${total.toFixed(1)} ms (last answered: ${slowest.path})`)
    await context.close()
  }
} finally {
  await browser.close()
  await server.stop()
}
times.sort((a, b) => a - b)
console.log(`page load, median of ${RUNS}: ${times[Math.floor((times.length - 1) / 2)].toFixed(1)} ms`)

