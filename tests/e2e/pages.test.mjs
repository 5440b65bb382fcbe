// The page's checks, written once and run in the engine named by
// VANDREL_ENGINE (chromium, firefox or webkit; see engines.mjs), first through
// loopback, which browsers treat as a secure context, then through a LAN
// address of a network namespace that run.sh made (VANDREL_LAN_ADDRESS),
// which they do not: there the page must work without any API that needs a
// secure context. One server and one desktop tab serve every check; each
// check puts its own files into the data directory first.

import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import crypto from 'node:crypto'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import jsQR from 'jsqr'
import { launchEngine } from './engines.mjs'
import { artifact, startServer, until, utcText, writeFiles } from './support.mjs'

const ENGINE = process.env.VANDREL_ENGINE || 'chromium'
const LAN = process.env.VANDREL_LAN_ADDRESS || ''

// Twelve files a month, an hour, a minute and a second apart.
const T0 = Date.UTC(2023, 0, 2, 3, 4, 5) / 1000
const NAMES = ['report-2023.pdf', 'notes.txt', '照片 001.jpg', 'report-final.docx', 'budget.xlsx', 'a b c.txt',
  'report-draft.txt', 'music.mp3', 'video.mp4', 'archive.zip', 'readme.md', '数据.csv']
const TWELVE = NAMES.map((name, i) => ({ name, content: `content of ${name}\n`, mtime: T0 + i * (31 * 86400 + 3661) }))
const NEWEST_FIRST = [...TWELVE].sort((a, b) => b.mtime - a.mtime)
const rowsOf = files => files.map(f => [f.name, utcText(f.mtime)])
const namesOf = files => files.map(f => f.name)

// Every byte value, so nothing on the way may treat the content as text.
const ALL_BYTES = Buffer.from(Array.from({ length: 4096 }, (_, i) => (i * 7 + (i >> 8)) & 0xff))
const OLD = Date.UTC(2021, 5, 1, 12, 0, 0) / 1000
const PRESENT = [
  { name: 'keep.txt', content: 'kept\n', mtime: OLD },
  { name: 'old notes.txt', content: 'to be deleted\n', mtime: OLD + 60 },
  { name: '报告 2024.bin', content: ALL_BYTES, mtime: OLD + 120 },
  { name: 'a+b&c #1 100%.txt', content: 'plus, ampersand, hash and percent\n', mtime: OLD - 60 }
]
const PRESENT_NAMES = ['报告 2024.bin', 'old notes.txt', 'keep.txt', 'a+b&c #1 100%.txt']

const SEARCH = 'input[placeholder="请输入你想查询的文件名..."]'

// ---- what the page shows, read inside the page ----

const readRows = () => [...document.querySelectorAll('.ivu-table-body tr.ivu-table-row')]
  .map(tr => [...tr.querySelectorAll('td')].slice(0, 2).map(td => td.innerText.replace(/\s+/g, ' ').trim()))
const readPager = () => {
  const el = document.querySelector('.ivu-page')
  return {
    total: el.querySelector('.ivu-page-total')?.innerText.trim(),
    current: Number(el.querySelector('.ivu-page-item-active')?.getAttribute('title')),
    last: Math.max(0, ...[...el.querySelectorAll('.ivu-page-item')].map(li => Number(li.getAttribute('title'))))
  }
}
const rows = tab => tab.evaluate(readRows)
const rowNames = async tab => (await rows(tab)).map(r => r[0])
const pager = tab => tab.evaluate(readPager)
const isVisible = (tab, css) => tab.evaluate(sel => [...document.querySelectorAll(sel)]
  .some(el => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden'), css)

// Marks the visible element under `css` whose own text is `text` (the row's
// button when `row` names a row), so that a driver can click it natively.
async function marked (tab, css, text, row) {
  const token = crypto.randomBytes(6).toString('hex')
  await until(async () => {
    const found = await tab.evaluate(({ css, text, row, token }) => {
      let scope = document
      if (row !== null) {
        scope = [...document.querySelectorAll('.ivu-table-body tr.ivu-table-row')]
          .find(tr => tr.querySelector('td').innerText.trim() === row)
        if (!scope) return false
      }
      const el = [...scope.querySelectorAll(css)]
        .find(e => e.innerText.trim() === text && e.getClientRects().length > 0)
      if (!el) return false
      el.setAttribute('data-e2e', token)
      return true
    }, { css, text, row: row ?? null, token })
    assert.ok(found, `no visible ${css} reading "${text}"${row ? ` in the row of ${row}` : ''}`)
  })
  return `[data-e2e="${token}"]`
}
const clickText = async (tab, css, text, row) => tab.click(await marked(tab, css, text, row))

// Opens `path` of the origin in the tab, waits for the file page and starts
// recording the page's uncaught errors.
async function show (ctx, tab, where = '/') {
  await tab.goto(ctx.origin + where)
  await until(async () => assert.ok(await tab.evaluate(() => !!document.querySelector('.ivu-table'))), 15000)
  await tab.evaluate(() => {
    window.__errors = []
    addEventListener('error', e => window.__errors.push(String(e.message)))
    addEventListener('unhandledrejection', e => window.__errors.push(String(e.reason)))
  })
}
// The banner loaded, decoded and laid out (painted by the next frame).
const bannerShown = tab => until(async () => assert.deepEqual(await tab.evaluate(async () => {
  const img = document.querySelector('img[src*="banner"]')
  await img.decode().catch(() => {})
  await new Promise(resolve => requestAnimationFrame(() => requestAnimationFrame(resolve)))
  return [img.complete, img.naturalWidth, img.naturalHeight, img.getBoundingClientRect().width > 0]
}), [true, 1876, 1393, true]))
const noErrors = async tab => assert.deepEqual(await tab.evaluate(() => window.__errors), [])

async function typeSearch (tab, text) {
  // Cleared as a select-all and delete would, then typed key by key.
  await tab.evaluate(sel => {
    const input = document.querySelector(sel)
    input.value = ''
    input.dispatchEvent(new Event('input', { bubbles: true }))
  }, SEARCH)
  if (text) await tab.type(SEARCH, text)
}

async function chooseSize (tab, size) {
  await tab.click('.ivu-page-options-sizer .ivu-select-selection')
  await clickText(tab, '.ivu-page-options-sizer li.ivu-select-item', `${size} 条/页`)
}

// Bytes of a same-origin path as the page fetches it, base64 on the way out.
const fetchBytes = async (tab, href) => Buffer.from(await tab.evaluate(async url => {
  const bytes = new Uint8Array(await (await fetch(url)).arrayBuffer())
  let text = ''
  for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode(...bytes.subarray(i, i + 8192))
  return btoa(text)
}, href), 'base64')

// The QR code that the dialog shows, decoded from its pixels.
async function shownQrText (tab) {
  const image = await tab.evaluate(() => {
    const shown = [...document.querySelectorAll('#qrcode canvas, #qrcode img')].find(el => getComputedStyle(el).display !== 'none')
    if (!shown) return null
    if (shown.tagName === 'IMG' && !(shown.complete && shown.naturalWidth)) return null
    const size = 200
    const margin = 40
    const canvas = document.createElement('canvas')
    canvas.width = canvas.height = size + 2 * margin
    const c = canvas.getContext('2d')
    c.fillStyle = '#ffffff'
    c.fillRect(0, 0, canvas.width, canvas.height)
    c.drawImage(shown, margin, margin, size, size)
    const { data, width, height } = c.getImageData(0, 0, canvas.width, canvas.height)
    // As base64: a long list of numbers is slow through every driver.
    let text = ''
    for (let i = 0; i < data.length; i += 8192) text += String.fromCharCode(...data.subarray(i, i + 8192))
    return { base64: btoa(text), width, height }
  })
  assert.ok(image, 'no QR drawing shown')
  const code = jsQR(new Uint8ClampedArray(Buffer.from(image.base64, 'base64')), image.width, image.height)
  assert.ok(code, 'no QR code could be read from the drawing')
  return code.data
}

const onDisk = (ctx, name) => fs.readFileSync(path.join(ctx.server.dataDir, name))

// ---- the checks ----

const CHECKS = [
  {
    name: 'the page loads with its Chinese texts, its fonts and its banner',
    async run (ctx) {
      const { tab } = ctx
      ctx.reset([])
      await show(ctx, tab)
      await until(async () => assert.equal(new URL(await tab.url()).hash, '#/'))
      const seen = await tab.evaluate(() => ({
        title: document.title,
        text: document.body.innerText,
        placeholder: document.querySelector('.ivu-input').getAttribute('placeholder'),
        headers: [...document.querySelectorAll('.ivu-table-header th')].map(th => th.innerText.trim()),
        secure: window.isSecureContext,
        // The APIs that exist only in a secure context.
        randomUUID: typeof crypto.randomUUID,
        subtle: typeof crypto.subtle
      }))
      assert.equal(seen.title, 'Vandrel')
      for (const text of ['显示系统二维码', '查询', '点击或将文件拖拽到这里上传']) assert.ok(seen.text.includes(text), `"${text}" not shown`)
      assert.equal(seen.placeholder, '请输入你想查询的文件名...')
      assert.deepEqual(seen.headers, ['文件名', '上传时间', '操作'])
      assert.equal(seen.secure, ctx.secure, `isSecureContext through ${ctx.origin}`)
      if (!ctx.secure) assert.deepEqual([seen.randomUUID, seen.subtle], ['undefined', 'undefined'])
      await until(async () => {
        assert.equal(await tab.evaluate(() => document.querySelector('.ivu-table-tip')?.innerText.trim()), '暂无数据')
        assert.equal((await pager(tab)).total, '共 0 条')
      })
      // The banner and the icon font, from the program's own asset mounts.
      await bannerShown(tab)
      await until(async () => assert.ok(await tab.evaluate(async () => {
        await document.fonts.ready
        return [...document.fonts].some(f => f.family.replace(/"/g, '') === 'Ionicons' && f.status === 'loaded')
      }), 'the Ionicons font is not loaded'))
      await tab.screenshot(artifact(`${ctx.engine}-${ctx.pass}-desktop.png`))
      await noErrors(tab)
    }
  },
  {
    name: 'ten rows a page, newest first, with times in the browser\'s zone; paging and page size',
    async run (ctx) {
      const { tab } = ctx
      ctx.reset(TWELVE)
      await show(ctx, tab)
      await until(async () => assert.deepEqual(await rows(tab), rowsOf(NEWEST_FIRST.slice(0, 10))))
      assert.deepEqual(await pager(tab), { total: '共 12 条', current: 1, last: 2 })
      await tab.click('.ivu-page-item[title="2"]')
      await until(async () => assert.deepEqual(await rows(tab), rowsOf(NEWEST_FIRST.slice(10))))
      assert.equal((await pager(tab)).current, 2)

      await chooseSize(tab, 5)
      await until(async () => assert.deepEqual(await rows(tab), rowsOf(NEWEST_FIRST.slice(0, 5))))
      assert.deepEqual(await pager(tab), { total: '共 12 条', current: 1, last: 3 })
      await tab.click('.ivu-page-next')
      await until(async () => assert.deepEqual(await rowNames(tab), namesOf(NEWEST_FIRST.slice(5, 10))))
      await tab.click('.ivu-page-item[title="3"]')
      await until(async () => assert.deepEqual(await rowNames(tab), namesOf(NEWEST_FIRST.slice(10))))
      await noErrors(tab)
    }
  },
  {
    name: 'search with Enter and with "查询", in Chinese too; nothing found shows "暂无数据"',
    async run (ctx) {
      const { tab } = ctx
      ctx.reset(TWELVE)
      await show(ctx, tab)
      await until(async () => assert.equal((await rowNames(tab)).length, 10))

      await typeSearch(tab, 'report')
      await tab.press(SEARCH, 'Enter')
      await until(async () => assert.deepEqual(await rows(tab), rowsOf(NEWEST_FIRST.filter(f => f.name.includes('report')))))
      assert.deepEqual(await pager(tab), { total: '共 3 条', current: 1, last: 1 })

      await typeSearch(tab, '数据')
      await clickText(tab, 'button', '查询')
      await until(async () => assert.deepEqual(await rowNames(tab), ['数据.csv']))

      await typeSearch(tab, 'no-such-file')
      await tab.press(SEARCH, 'Enter')
      await until(async () => {
        assert.equal(await tab.evaluate(() => document.querySelector('.ivu-table-tip')?.innerText.trim()), '暂无数据')
        assert.equal((await pager(tab)).total, '共 0 条')
      })

      await typeSearch(tab, '')
      await clickText(tab, 'button', '查询')
      await until(async () => assert.deepEqual(await rowNames(tab), namesOf(NEWEST_FIRST.slice(0, 10))))
      await noErrors(tab)
    }
  },
  {
    name: 'several files at once through the file chooser, each listed until its upload succeeds',
    async run (ctx) {
      const { tab } = ctx
      ctx.reset(PRESENT)
      await show(ctx, tab)
      await until(async () => assert.deepEqual(await rowNames(tab), PRESENT_NAMES))

      // A click on the area asks for the file chooser, which takes several
      // files. The chooser itself is the browser's own window, which no
      // driver operates: the click is stopped before it opens, and the files
      // are then given to the same input, as the chooser would.
      await tab.evaluate(() => {
        const input = document.querySelector('.ivu-upload-input')
        window.__chooser = []
        input.addEventListener('click', e => { window.__chooser.push(input.multiple); e.preventDefault() }, { once: true })
      })
      await tab.click('.ivu-upload-drag')
      await until(async () => assert.deepEqual(await tab.evaluate(() => window.__chooser), [true]))

      // Watches iView's list under the area: every file's entry must show
      // its progress bar and end finished with the success bar.
      await tab.evaluate(() => {
        const seen = window.__progress = {}
        const look = () => {
          for (const li of document.querySelectorAll('.ivu-upload-list-file')) {
            const name = li.querySelector('span').innerText.trim()
            const s = seen[name] ??= { bar: false, success: false, finished: false }
            if (li.querySelector('.ivu-progress')) s.bar = true
            if (li.querySelector('.ivu-progress-success')) s.success = true
            if (li.classList.contains('ivu-upload-list-file-finish')) s.finished = true
          }
        }
        new MutationObserver(look).observe(document.body, { subtree: true, childList: true, attributes: true })
      })
      const files = [
        { name: 'photo 一.bin', content: ALL_BYTES },
        // Large enough to take many reads and writes, and to show progress.
        { name: 'big.dat', content: crypto.randomBytes(3 * 1024 * 1024 + 17) },
        { name: 'empty.txt', content: Buffer.alloc(0) }
      ]
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vandrel-e2e-chosen-'))
      try {
        writeFiles(dir, files)
        await tab.setFiles('.ivu-upload-input', files.map(f => path.join(dir, f.name)))
        const names = files.map(f => f.name).sort()
        await until(async () => {
          const shown = await rowNames(tab)
          assert.deepEqual(shown.slice(0, 3).sort(), names)
          assert.deepEqual(shown.slice(3), PRESENT_NAMES)
        }, 30000)
        await until(async () => assert.deepEqual(await tab.evaluate(() => window.__progress),
          Object.fromEntries(names.map(n => [n, { bar: true, success: true, finished: true }]))))
        for (const f of files) assert.ok(onDisk(ctx, f.name).equals(f.content), `${f.name} differs on disk`)
      } finally {
        fs.rmSync(dir, { recursive: true, force: true })
      }
      await noErrors(tab)
    }
  },
  {
    name: 'files dropped on the upload area, one of them replacing a stored file',
    async run (ctx) {
      const { tab } = ctx
      ctx.reset(PRESENT)
      await show(ctx, tab)
      await until(async () => assert.deepEqual(await rowNames(tab), PRESENT_NAMES))
      const dropped = [
        { name: 'dropped-笔记.txt', content: crypto.randomBytes(65536) },
        { name: 'keep.txt', content: Buffer.from('replaced\n') }
      ]
      // No driver drags files from the desktop: the drop event carries the
      // files as a drag from the desktop delivers them.
      await tab.evaluate(list => {
        const transfer = new DataTransfer()
        for (const f of list) {
          const bytes = Uint8Array.from(atob(f.base64), c => c.charCodeAt(0))
          transfer.items.add(new File([bytes], f.name))
        }
        const area = document.querySelector('.ivu-upload-drag')
        area.dispatchEvent(new DragEvent('dragover', { dataTransfer: transfer, bubbles: true, cancelable: true }))
        area.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }))
      }, dropped.map(f => ({ name: f.name, base64: f.content.toString('base64') })))
      await until(async () => {
        const shown = await rowNames(tab)
        assert.deepEqual(shown.slice(0, 2).sort(), ['dropped-笔记.txt', 'keep.txt'])
        assert.equal(shown.filter(n => n === 'keep.txt').length, 1)
        assert.equal(shown.length, PRESENT.length + 1)
      })
      for (const f of dropped) assert.ok(onDisk(ctx, f.name).equals(f.content), `${f.name} differs on disk`)
      await noErrors(tab)
    }
  },
  {
    name: 'a click on a name downloads the file byte for byte',
    async run (ctx) {
      const { tab } = ctx
      ctx.reset(PRESENT)
      await show(ctx, tab)
      await until(async () => assert.deepEqual(await rowNames(tab), PRESENT_NAMES))
      for (const name of ['报告 2024.bin', 'a+b&c #1 100%.txt']) {
        // Records the link that the click makes, and whether it is gone again.
        await tab.evaluate(() => {
          window.__links = []
          if (window.__linkWatch) return
          window.__linkWatch = new MutationObserver(changes => {
            for (const c of changes) {
              for (const n of c.addedNodes) if (n.tagName === 'A') window.__links.push({ href: n.href, download: n.download, removed: false })
              for (const n of c.removedNodes) if (n.tagName === 'A') window.__links.at(-1).removed = true
            }
          })
          window.__linkWatch.observe(document.body, { childList: true })
        })
        const link = await marked(tab, '.ivu-table-body span', name)
        const saved = await tab.download(link)
        let made
        await until(async () => {
          made = await tab.evaluate(() => window.__links)
          assert.equal(made.length, 1)
          assert.equal(made[0].removed, true)
        })
        assert.equal(decodeURIComponent(new URL(made[0].href).pathname), '/data/' + name)
        assert.equal(new URL(made[0].href).origin, ctx.origin)
        assert.equal(made[0].download, name)
        assert.ok((await fetchBytes(tab, made[0].href)).equals(onDisk(ctx, name)), `${name}: the link's bytes differ`)
        if (saved) {
          // Firefox saves a "%" in a name as "_".
          assert.equal(saved.name, ctx.engine === 'firefox' ? name.replace(/%/g, '_') : name)
          assert.ok(saved.bytes.equals(onDisk(ctx, name)), `${name}: the saved file differs`)
        }
      }
      await noErrors(tab)
    }
  },
  {
    name: '"删除" deletes at once, without asking, that file and nothing else',
    async run (ctx) {
      const { tab } = ctx
      ctx.reset(PRESENT)
      await show(ctx, tab)
      await until(async () => assert.deepEqual(await rowNames(tab), PRESENT_NAMES))
      await tab.evaluate(() => {
        window.__asked = 0
        window.confirm = () => { window.__asked++; return true }
      })
      for (const name of ['old notes.txt', 'a+b&c #1 100%.txt']) {
        const before = await rowNames(tab)
        await clickText(tab, 'button', '删除', name)
        await until(async () => assert.deepEqual(await rowNames(tab), before.filter(n => n !== name)))
        assert.equal(fs.existsSync(path.join(ctx.server.dataDir, name)), false, `${name} is still on disk`)
      }
      for (const name of ['keep.txt', '报告 2024.bin']) assert.ok(fs.existsSync(path.join(ctx.server.dataDir, name)), `${name} went missing`)
      assert.equal(await tab.evaluate(() => window.__asked), 0)
      assert.equal(await isVisible(tab, '.ivu-modal'), false)
      await noErrors(tab)
    }
  },
  {
    name: 'the QR dialog shows the code of each of the host\'s LAN URLs',
    async run (ctx) {
      const { tab } = ctx
      ctx.reset(PRESENT)
      const { urls } = await (await fetch(ctx.origin + '/api/getLocalUrls')).json()
      await show(ctx, tab)
      await until(async () => assert.deepEqual(await rowNames(tab), PRESENT_NAMES))
      assert.equal(await isVisible(tab, '.ivu-modal'), false)
      await clickText(tab, 'button', '显示系统二维码')
      await until(async () => assert.ok(await isVisible(tab, '.ivu-modal-header-inner')))
      assert.equal(await tab.evaluate(() => document.querySelector('.ivu-modal-header-inner').innerText.trim()), '扫描二维码进入')
      if (ctx.lan) assert.ok(urls.includes(`http://${ctx.lan}:${ctx.server.port}`), `${ctx.lan} not among ${urls}`)
      if (urls.length === 0) {
        assert.equal(await tab.evaluate(() => document.querySelector('#qrcode').getAttribute('title')), null)
      } else {
        await until(async () => assert.equal(await shownQrText(tab), urls[0]))
        assert.equal(await tab.evaluate(() => document.querySelector('.ivu-modal .ivu-select-selected-value').innerText.trim()), urls[0])
        await tab.screenshot(artifact(`${ctx.engine}-${ctx.pass}-qr.png`))
      }
      if (urls.length > 1) {
        await tab.click('.ivu-modal .ivu-select-selection')
        await clickText(tab, '.ivu-modal .ivu-select-item', urls.at(-1))
        await until(async () => assert.equal(await shownQrText(tab), urls.at(-1)))
      }
      await tab.key('Escape')
      if (urls.length > 1) {
        // The first Escape may only fold the select away.
        await until(async () => assert.equal(await isVisible(tab, '.ivu-modal .ivu-select-dropdown'), false))
        if (await isVisible(tab, '.ivu-modal-header-inner')) await tab.key('Escape')
      }
      await until(async () => assert.equal(await isVisible(tab, '.ivu-modal-header-inner'), false))
      await noErrors(tab)
    }
  },
  {
    name: 'at phone size a phone gets the page without the QR button, and uploads',
    async run (ctx) {
      ctx.reset(PRESENT)
      const phone = await ctx.browser.open({ phone: true })
      try {
        await show(ctx, phone)
        await until(async () => assert.deepEqual(await rowNames(phone), PRESENT_NAMES))
        await bannerShown(phone)
        await phone.screenshot(artifact(`${ctx.engine}-${ctx.pass}-phone.png`))
        const text = await phone.evaluate(() => document.body.innerText)
        assert.ok(!text.includes('显示系统二维码'), 'a phone is offered the QR button')
        for (const t of ['查询', '点击或将文件拖拽到这里上传', '删除', '共 4 条']) assert.ok(text.includes(t), `"${t}" not shown`)
        // Phone-wide: 390 px, but MiniBrowser's window is never narrower than 447.
        assert.ok(await phone.evaluate(() => innerWidth <= 447), 'not at phone size')

        const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vandrel-e2e-phone-'))
        try {
          writeFiles(dir, [{ name: '手机照片.jpg', content: ALL_BYTES }])
          await phone.setFiles('.ivu-upload-input', [path.join(dir, '手机照片.jpg')])
          await until(async () => assert.equal((await rowNames(phone))[0], '手机照片.jpg'))
          assert.ok(onDisk(ctx, '手机照片.jpg').equals(ALL_BYTES))
        } finally {
          fs.rmSync(dir, { recursive: true, force: true })
        }
        await noErrors(phone)
      } finally {
        await phone.close()
      }
    }
  }
]

describe(`the page in ${ENGINE}`, () => {
  let server, engine, tab

  before(async () => {
    server = await startServer()
    try {
      engine = await launchEngine(ENGINE)
      tab = await engine.open()
    } catch (e) {
      await engine?.close()
      await server.stop()
      throw e
    }
  })
  after(async () => {
    await engine?.close()
    const wasAlive = await server?.stop()
    assert.ok(wasAlive, 'the program ended by itself during the tests')
  })

  const passes = [
    { pass: 'loopback', host: '127.0.0.1', secure: true },
    { pass: 'lan', host: LAN, secure: false }
  ]
  for (const p of passes) {
    const skip = p.host ? false : 'no LAN address of a namespace of its own (run.sh makes one as root)'
    describe(`through ${p.pass === 'lan' ? `the LAN address ${LAN}` : 'loopback'}`, { skip }, () => {
      const ctx = () => ({
        ...p,
        tab,
        engine: ENGINE,
        browser: engine,
        server,
        lan: p.pass === 'lan' ? LAN : '',
        origin: `http://${p.host}:${server.port}`,
        reset (files) {
          fs.rmSync(server.dataDir, { recursive: true, force: true })
          writeFiles(server.dataDir, files)
        }
      })
      for (const check of CHECKS) test(check.name, () => check.run(ctx()))
    })
  }
})
