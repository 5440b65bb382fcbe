// Another web site's page cannot make the visitor's browser write or delete
// files: a form it submits to the upload is refused and the target keeps its
// bytes, while the same upload from Vandrel's own page goes through.

import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import http from 'node:http'
import path from 'node:path'
import { openPage, rowNames, setUp, stopAll, until } from './support.mjs'

const ORIGINAL = 'original bytes\n'
const REPLACED = 'replaced by an upload\n'

// A second origin on loopback: one page holding a form that posts a file to
// Vandrel, as any site on the web could serve it.
function startOtherSite (target) {
  const page = `<!doctype html><meta charset="utf-8"><title>other site</title>
<form id="form" method="post" enctype="multipart/form-data" action="${target}/api/uploadFile">
  <input type="file" name="file" id="file">
</form>`
  const site = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' })
    res.end(page)
  })
  return new Promise((resolve, reject) => {
    site.once('error', reject)
    site.listen(0, '127.0.0.1', () => resolve(site))
  })
}

describe('writes from another site', () => {
  let server, browser, context, site, siteOrigin

  before(async () => {
    ;({ server, browser, context } = await setUp({ files: [{ name: 'target.txt', content: ORIGINAL }] }))
    site = await startOtherSite(server.origin)
    siteOrigin = `http://127.0.0.1:${site.address().port}`
  })
  after(async () => {
    await new Promise(resolve => site ? site.close(resolve) : resolve())
    await stopAll(server, browser)
  })

  const onDisk = () => fs.readFileSync(path.join(server.dataDir, 'target.txt'), 'utf8')

  test('a form posted from another origin is refused and changes nothing', async () => {
    const page = await openPage(context, siteOrigin + '/')
    await page.setInputFiles('#file', { name: 'target.txt', mimeType: 'text/plain', buffer: Buffer.from(REPLACED) })
    const [answer] = await Promise.all([
      page.waitForResponse(r => r.url().endsWith('/api/uploadFile')),
      page.evaluate(() => document.getElementById('form').submit())
    ])
    assert.equal(answer.request().headers().origin, siteOrigin)
    assert.equal(answer.status(), 403)
    assert.deepEqual(await answer.json(), { msg: 'cross-site request refused' })
    assert.equal(onDisk(), ORIGINAL)

    // The other ways a script there could try: a no-cors upload, and a
    // delete, which the browser stops at its preflight.
    const page2 = await openPage(context, siteOrigin + '/')
    const tried = await page2.evaluate(async target => {
      const form = new FormData()
      form.append('file', new File(['replaced from a script\n'], 'target.txt'))
      const upload = await fetch(target + '/api/uploadFile', { method: 'POST', mode: 'no-cors', body: form })
        .then(r => r.type, e => String(e))
      const remove = await fetch(target + '/api/deleteFile?fileName=target.txt', { method: 'DELETE' })
        .then(r => r.status, () => 'blocked')
      return { upload, remove }
    }, server.origin)
    assert.deepEqual(tried, { upload: 'opaque', remove: 'blocked' })
    assert.equal(onDisk(), ORIGINAL)
    await page.close()
    await page2.close()
  })

  test('the same upload from Vandrel\'s own page goes through', async () => {
    const page = await openPage(context, server.origin + '/')
    await until(async () => assert.deepEqual(await rowNames(page), ['target.txt']))
    const [chooser] = await Promise.all([
      page.waitForEvent('filechooser'),
      page.locator('.ivu-upload-drag').click()
    ])
    const [answer] = await Promise.all([
      page.waitForResponse(r => r.url().endsWith('/api/uploadFile')),
      chooser.setFiles({ name: 'target.txt', mimeType: 'text/plain', buffer: Buffer.from(REPLACED) })
    ])
    assert.equal(answer.status(), 200)
    assert.equal(onDisk(), REPLACED)
    assert.deepEqual(page.errors, [])
    await page.close()
  })
})
