// What the page does to files: uploads by the file chooser and by a drop,
// downloads, and deletes, each checked both in the table and on disk.

import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import crypto from 'node:crypto'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { openPage, pager, rowNames, setUp, stopAll, tableRows, until, utcText } from './support.mjs'

const OLD = Date.UTC(2021, 5, 1, 12, 0, 0) / 1000
// Every byte value, so nothing on the way may treat the content as text.
const ALL_BYTES = Buffer.from(Array.from({ length: 4096 }, (_, i) => (i * 7 + (i >> 8)) & 0xff))
const PRESENT = [
  { name: 'keep.txt', content: 'kept\n', mtime: OLD },
  { name: 'old notes.txt', content: 'to be deleted\n', mtime: OLD + 60 },
  { name: '报告 2024.bin', content: ALL_BYTES, mtime: OLD + 120 },
  // Characters that mean something in a URL, a query or HTML.
  { name: 'a+b&c #1 100%.txt', content: 'plus, ampersand, hash and percent\n', mtime: OLD - 60 },
  { name: '<img src=x onerror=window.__injected=1>.txt', content: 'markup in a name\n', mtime: OLD - 120 }
]
const PRESENT_NAMES = ['报告 2024.bin', 'old notes.txt', 'keep.txt', 'a+b&c #1 100%.txt',
  '<img src=x onerror=window.__injected=1>.txt']

const onDisk = (server, name) => fs.readFileSync(path.join(server.dataDir, name))

// Drops files on the upload area as a user's drag and drop would deliver them.
async function dropFiles (page, files) {
  const payload = files.map(f => ({ name: f.name, type: f.type || '', base64: Buffer.from(f.content).toString('base64') }))
  await page.locator('.ivu-upload-drag').evaluate((area, list) => {
    const transfer = new DataTransfer()
    for (const f of list) {
      const bytes = Uint8Array.from(atob(f.base64), c => c.charCodeAt(0))
      transfer.items.add(new File([bytes], f.name, { type: f.type }))
    }
    area.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }))
  }, payload)
}

describe('upload, download and delete', () => {
  let server, browser, context, downloads

  before(async () => {
    ;({ server, browser, context } = await setUp({ files: PRESENT }))
    downloads = fs.mkdtempSync(path.join(os.tmpdir(), 'vandrel-e2e-downloads-'))
  })
  after(async () => {
    if (downloads) fs.rmSync(downloads, { recursive: true, force: true })
    await stopAll(server, browser)
  })

  test('two files at once through the file chooser', async () => {
    const page = await openPage(context, server.origin + '/')
    await until(async () => assert.deepEqual(await rowNames(page), PRESENT_NAMES))

    const chosen = [
      { name: 'photo 一.bin', mimeType: 'application/octet-stream', buffer: ALL_BYTES },
      // Large enough to span many reads and writes on the way.
      { name: 'big.dat', mimeType: 'application/octet-stream', buffer: crypto.randomBytes(3 * 1024 * 1024 + 17) }
    ]
    const [chooser] = await Promise.all([
      page.waitForEvent('filechooser'),
      page.locator('.ivu-upload-drag').click()
    ])
    assert.ok(chooser.isMultiple(), 'the file chooser must allow several files')
    const startedText = utcText(Math.floor(Date.now() / 1000) - 5)
    const uploads = []
    page.on('request', r => { if (r.url().endsWith('/api/uploadFile')) uploads.push(r) })
    await chooser.setFiles(chosen)

    await until(async () => {
      const names = await rowNames(page)
      assert.deepEqual(names.slice(0, 2).sort(), ['big.dat', 'photo 一.bin'])
      assert.deepEqual(names.slice(2), PRESENT_NAMES)
    })
    for (const f of chosen) assert.ok(onDisk(server, f.name).equals(f.buffer), `${f.name} differs on disk`)
    // One request per file, each a multipart form.
    assert.equal(uploads.length, 2)
    for (const r of uploads) {
      assert.equal(r.method(), 'POST')
      assert.match(r.headers()['content-type'], /^multipart\/form-data; boundary=/)
    }
    // Both are in iView's upload list under the area.
    const listed = await page.$$eval('.ivu-upload-list-file', lis => lis.map(li => li.innerText.trim()))
    assert.deepEqual(listed.sort(), ['big.dat', 'photo 一.bin'])
    // Fresh uploads show the time they were written, shortly before now.
    const rows = await tableRows(page)
    for (const [name, time] of rows.slice(0, 2)) assert.ok(time >= startedText, `${name}: ${time} < ${startedText}`)
    assert.deepEqual(page.errors, [])
    await page.close()
  })

  test('files dropped on the upload area, an empty one among them', async () => {
    const page = await openPage(context, server.origin + '/')
    await until(async () => assert.ok((await rowNames(page)).includes('keep.txt')))
    const content = crypto.randomBytes(65536)
    await dropFiles(page, [{ name: 'dropped-笔记.txt', content }, { name: 'empty.txt', content: '' }])
    await until(async () => assert.deepEqual((await rowNames(page)).slice(0, 2).sort(), ['dropped-笔记.txt', 'empty.txt']))
    assert.ok(onDisk(server, 'dropped-笔记.txt').equals(content))
    assert.equal(onDisk(server, 'empty.txt').length, 0)
    assert.deepEqual(page.errors, [])
    await page.close()
  })

  test('dropping an existing name replaces the file and lists it once, newest', async () => {
    const page = await openPage(context, server.origin + '/')
    await until(async () => assert.ok((await rowNames(page)).includes('keep.txt')))
    await dropFiles(page, [{ name: 'keep.txt', content: 'replaced\n' }])
    await until(async () => assert.equal((await rowNames(page))[0], 'keep.txt'))
    assert.equal((await rowNames(page)).filter(n => n === 'keep.txt').length, 1)
    assert.equal(onDisk(server, 'keep.txt').toString(), 'replaced\n')
    await page.close()
  })

  test('a click on a name downloads the file byte for byte', async () => {
    const page = await openPage(context, server.origin + '/')
    await until(async () => assert.ok((await rowNames(page)).includes('报告 2024.bin')))
    for (const name of ['报告 2024.bin', 'big.dat']) {
      const [download] = await Promise.all([
        page.waitForEvent('download'),
        page.locator('.ivu-table-body span', { hasText: name }).click()
      ])
      assert.equal(download.suggestedFilename(), name)
      assert.equal(await download.failure(), null)
      const saved = path.join(downloads, crypto.randomUUID())
      await download.saveAs(saved)
      assert.ok(fs.readFileSync(saved).equals(onDisk(server, name)), `${name}: saved bytes differ`)
    }
    // The link is taken away again after the click.
    assert.equal(await page.locator('body > a[download]').count(), 0)
    assert.deepEqual(page.errors, [])
    await page.close()
  })

  test('"删除" removes the row and the file, and nothing else', async () => {
    const page = await openPage(context, server.origin + '/')
    await until(async () => assert.ok((await rowNames(page)).includes('old notes.txt')))
    const before = await rowNames(page)
    const row = page.locator('.ivu-table-body tr.ivu-table-row', { hasText: 'old notes.txt' })
    const [request] = await Promise.all([
      page.waitForRequest(r => r.url().includes('/api/deleteFile')),
      row.getByRole('button', { name: '删除' }).click()
    ])
    assert.equal(request.method(), 'DELETE')
    await until(async () => assert.deepEqual(await rowNames(page), before.filter(n => n !== 'old notes.txt')))
    assert.equal(fs.existsSync(path.join(server.dataDir, 'old notes.txt')), false)
    for (const name of before.filter(n => n !== 'old notes.txt')) {
      assert.ok(fs.existsSync(path.join(server.dataDir, name)), `${name} went missing`)
    }
    assert.deepEqual(page.errors, [])
    await page.close()
  })

  test('names with URL and markup characters are shown as text, downloaded and deleted', async () => {
    const page = await openPage(context, server.origin + '/')
    const odd = 'a+b&c #1 100%.txt'
    const markup = '<img src=x onerror=window.__injected=1>.txt'
    await until(async () => assert.ok((await rowNames(page)).includes(odd)))
    assert.ok((await rowNames(page)).includes(markup))
    assert.equal(await page.locator('.ivu-table-body img').count(), 0)
    assert.equal(await page.evaluate(() => window.__injected), undefined)

    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.locator('.ivu-table-body span', { hasText: odd }).click()
    ])
    assert.equal(download.suggestedFilename(), odd)
    const saved = path.join(downloads, crypto.randomUUID())
    await download.saveAs(saved)
    assert.ok(fs.readFileSync(saved).equals(onDisk(server, odd)))

    for (const name of [odd, markup]) {
      await page.locator('.ivu-table-body tr.ivu-table-row', { hasText: name }).getByRole('button', { name: '删除' }).click()
      await until(async () => assert.ok(!(await rowNames(page)).includes(name)))
      assert.equal(fs.existsSync(path.join(server.dataDir, name)), false, `${name} is still on disk`)
    }
    assert.deepEqual(page.errors, [])
    await page.close()
  })
})

describe('deleting the only row of the last page', () => {
  let server, browser, context

  before(async () => {
    ;({ server, browser, context } = await setUp({
      files: Array.from({ length: 6 }, (_, i) => ({ name: `f${i}.txt`, content: `${i}`, mtime: OLD + i }))
    }))
  })
  after(async () => {
    await stopAll(server, browser)
  })

  test('leaves an empty page until the next search', async () => {
    const page = await openPage(context, server.origin + '/')
    await until(async () => assert.equal((await rowNames(page)).length, 6))
    await page.locator('.ivu-page-options-sizer .ivu-select-selection').click()
    await page.locator('.ivu-page-options-sizer li.ivu-select-item', { hasText: /^5 条\/页$/ }).click()
    await until(async () => assert.deepEqual((await pager(page)).last, 2))
    await page.locator('.ivu-page-item[title="2"]').click()
    await until(async () => assert.deepEqual(await rowNames(page), ['f0.txt']))

    await page.getByRole('button', { name: '删除' }).click()
    // The reload asks for page 2 again, which is now past the end.
    await page.locator('.ivu-table-tip', { hasText: '暂无数据' }).waitFor()
    await until(async () => assert.deepEqual(await pager(page), { total: '共 5 条', current: 1, last: 1 }))
    assert.equal(fs.existsSync(path.join(server.dataDir, 'f0.txt')), false)

    await page.getByRole('button', { name: '查询' }).click()
    await until(async () => assert.deepEqual(await rowNames(page), ['f5.txt', 'f4.txt', 'f3.txt', 'f2.txt', 'f1.txt']))
    assert.deepEqual(page.errors, [])
    await page.close()
  })
})
