'use strict'

// Checks the built set in dist/ (run `npm run build` first): the server embeds
// exactly these files and relies on their names and references.

const test = require('node:test')
const assert = require('node:assert/strict')
const crypto = require('crypto')
const fs = require('fs')
const path = require('path')

const DIST = path.join(__dirname, '..', 'dist')

function listFiles (dir, prefix = '') {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap(entry => {
    const rel = prefix + entry.name
    return entry.isDirectory() ? listFiles(path.join(dir, entry.name), rel + '/') : [rel]
  })
}

const files = fs.existsSync(DIST) ? listFiles(DIST).sort() : []
const read = rel => fs.readFileSync(path.join(DIST, rel))
const md5 = bytes => crypto.createHash('md5').update(bytes).digest('hex')
const find = re => files.filter(f => re.test(f))

const SHAPES = [
  ['document', /^index\.html$/],
  ['stylesheet', /^static\/css\/app\.[0-9a-f]{32}\.css$/],
  ['stylesheet map', /^static\/css\/app\.[0-9a-f]{32}\.css\.map$/],
  ['loader', /^static\/js\/manifest\.[0-9a-f]{20}\.js$/],
  ['loader map', /^static\/js\/manifest\.[0-9a-f]{20}\.js\.map$/],
  ['library bundle', /^static\/js\/vendor\.[0-9a-f]{20}\.js$/],
  ['library bundle map', /^static\/js\/vendor\.[0-9a-f]{20}\.js\.map$/],
  ['page bundle', /^static\/js\/app\.[0-9a-f]{20}\.js$/],
  ['page bundle map', /^static\/js\/app\.[0-9a-f]{20}\.js\.map$/],
  ['WOFF2 font', /^static\/fonts\/ionicons\.[0-9a-f]{7}\.woff2$/],
  ['WOFF font', /^static\/fonts\/ionicons\.[0-9a-f]{7}\.woff$/],
  ['TrueType font', /^static\/fonts\/ionicons\.[0-9a-f]{7}\.ttf$/],
  ['SVG font', /^static\/img\/ionicons\.[0-9a-f]{7}\.svg$/],
  ['banner', /^static\/img\/banner\.[0-9a-f]{7}\.png$/]
]

test('dist holds the fourteen files and nothing else', () => {
  assert.ok(files.length, 'dist is missing or empty: run npm run build')
  for (const [what, re] of SHAPES) {
    assert.equal(find(re).length, 1, `${what}: want exactly one file like ${re}, have ${files.join(', ')}`)
  }
  assert.equal(files.length, SHAPES.length, `unexpected files: ${files.join(', ')}`)
})

test('fonts and pictures are named after the MD5 of their bytes', () => {
  for (const rel of find(/^static\/(fonts|img)\//)) {
    const hash = /\.([0-9a-f]{7})\.[a-z0-9]+$/.exec(rel)[1]
    assert.equal(hash, md5(read(rel)).slice(0, 7), rel)
  }
})

test('the document is one line that loads the stylesheet and the three scripts in order', () => {
  const html = read('index.html').toString()
  const [css] = find(SHAPES[1][1])
  const [manifest] = find(SHAPES[3][1])
  const [vendor] = find(SHAPES[5][1])
  const [app] = find(SHAPES[7][1])
  assert.ok(!html.includes('\n'), 'index.html spans several lines')
  assert.match(html, /^<!DOCTYPE html>/i)
  assert.match(html, /<head><meta charset=utf-8>/)
  assert.ok(html.includes('<meta name=viewport content="width=device-width,initial-scale=1">'))
  assert.ok(html.includes('<title>Vandrel</title>'))
  assert.ok(html.includes(`<link href=./${css} rel=stylesheet></head>`), 'stylesheet link')
  const body = `<body><div id=app></div>` +
    [manifest, vendor, app].map(js => `<script type=text/javascript src=./${js}></script>`).join('') +
    '</body>'
  assert.ok(html.includes(body), `want body ${body}\nhave ${html}`)
  assert.doesNotMatch(html, /\b(async|defer)\b/)
})

test('the stylesheet reaches the fonts relative to itself', () => {
  const [cssName] = find(SHAPES[1][1])
  const css = read(cssName).toString()
  const urls = [...css.matchAll(/url\(([^)]*)\)/g)].map(m => m[1]).filter(u => !u.startsWith('data:'))
  const want = [
    ...find(/^static\/fonts\//).map(f => `../../${f}`),
    `../../${find(SHAPES[12][1])[0]}#Ionicons`
  ].sort()
  assert.deepEqual(urls.sort(), want)
  // Page rules come before iView's, so iView's base rules cannot override them.
  const app = css.indexOf('#app{')
  const p1 = css.search(/\.p1\[data-v-[0-9a-f]{8}\]\{/)
  const iview = css.indexOf('.ivu-')
  assert.ok(app >= 0 && app < p1 && p1 < iview, `rule order: #app ${app}, .p1 ${p1}, .ivu- ${iview}`)
})

test('every script and the stylesheet point at a complete source map of their own', () => {
  for (const rel of find(/\.(js|css)$/)) {
    const text = read(rel).toString()
    const base = path.posix.basename(rel)
    const comment = rel.endsWith('.css') ? `/*# sourceMappingURL=${base}.map*/` : `//# sourceMappingURL=${base}.map`
    assert.ok(text.trimEnd().endsWith(comment), `${rel} does not end with ${comment}`)
    const map = JSON.parse(read(rel + '.map'))
    assert.equal(map.version, 3, rel)
    assert.equal(map.file, rel, `${rel}.map names ${map.file}`)
    assert.equal(map.sourcesContent.length, map.sources.length, rel)
    map.sourcesContent.forEach((content, i) => assert.equal(typeof content, 'string', `${rel}: ${map.sources[i]}`))
  }
})

test('the page bundle holds the page sources in full and finds the banner below the document', () => {
  const [app] = find(SHAPES[7][1])
  const map = JSON.parse(read(app + '.map'))
  const source = name => map.sourcesContent[map.sources.findIndex(s => s.endsWith(name))]
  for (const name of ['src/main.js', 'src/router/index.js', 'src/App.vue', 'src/components/FilePage.vue']) {
    const own = fs.readFileSync(path.join(__dirname, '..', name), 'utf8')
    assert.equal(source(name), own, `${name} is not held in full`)
  }
  const [banner] = find(SHAPES[13][1])
  assert.ok(read(app).toString().includes(`"${banner}"`), 'banner URL missing from the page bundle')
})

test('the banner is a 1876 x 1393 PNG with an alpha channel', () => {
  const png = read(find(SHAPES[13][1])[0])
  assert.equal(png.subarray(0, 8).toString('hex'), '89504e470d0a1a0a')
  assert.equal(png.subarray(12, 16).toString(), 'IHDR')
  assert.equal(png.readUInt32BE(16), 1876)
  assert.equal(png.readUInt32BE(20), 1393)
  assert.ok([4, 6].includes(png[25]), `colour type ${png[25]} has no alpha`)
})
