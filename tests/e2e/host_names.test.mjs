// A page elsewhere that points its own name at the host's address (DNS
// rebinding) gets nothing: under a name outside the served list the page and
// every request its scripts make are refused, while the same page under a
// local name works as it does through an address. Chromium's resolver rules
// stand in for the DNS answers.

import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { openPage, rowNames, setUp, stopAll, until } from './support.mjs'

const ORIGINAL = 'original bytes\n'
const REBOUND = 'rebound.example'
const LOCAL_NAMES = ['vandrel-pc.lan', 'vandrel-pc']

describe('host names', () => {
  let server, browser, context

  before(async () => {
    const rules = [REBOUND, ...LOCAL_NAMES].map(name => `MAP ${name} 127.0.0.1`).join(', ')
    ;({ server, browser, context } = await setUp({
      files: [{ name: 'target.txt', content: ORIGINAL }],
      browserArgs: [`--host-resolver-rules=${rules}`]
    }))
  })
  after(async () => stopAll(server, browser))

  const onDisk = name => fs.readFileSync(path.join(server.dataDir, name), 'utf8')

  test('under a name another party could own, the page gets the 403 and its scripts get nothing', async () => {
    const page = await openPage(context)
    const answer = await page.goto(`http://${REBOUND}:${server.port}/`)
    assert.equal(answer.status(), 403)
    assert.equal(answer.headers()['content-type'], 'text/plain; charset=utf-8')
    assert.match(await page.innerText('body'), /host name is not allowed.*QR code/)

    // What a script of a rebound page would try, as a same-origin page.
    const tried = await page.evaluate(async () => {
      const form = new FormData()
      form.append('file', new File(['replaced\n'], 'target.txt'))
      const status = async (url, init) => (await fetch(url, init)).status
      return {
        listing: await status('/api/getPageListFile?pageIndex=1&pageSize=10&key='),
        download: await status('/data/target.txt'),
        upload: await status('/api/uploadFile', { method: 'POST', body: form }),
        remove: await status('/api/deleteFile?fileName=target.txt', { method: 'DELETE' })
      }
    })
    assert.deepEqual(tried, { listing: 403, download: 403, upload: 403, remove: 403 })
    assert.equal(onDisk('target.txt'), ORIGINAL)
    assert.deepEqual(fs.readdirSync(server.dataDir), ['target.txt'])
    await page.close()
  })

  for (const name of LOCAL_NAMES) {
    test(`under ${name} the page works`, async () => {
      const origin = `http://${name}:${server.port}`
      const page = await openPage(context)
      const answer = await page.goto(origin + '/')
      assert.equal(answer.status(), 200)
      await until(async () => assert.deepEqual(await rowNames(page), ['target.txt']))
      const done = await page.evaluate(async () => {
        const form = new FormData()
        form.append('file', new File(['from the page\n'], 'added.txt'))
        const upload = await (await fetch('/api/uploadFile', { method: 'POST', body: form })).json()
        const download = await (await fetch('/data/target.txt')).text()
        return { upload, download }
      })
      assert.deepEqual(done, { upload: { msg: 'upload success' }, download: ORIGINAL })
      assert.equal(onDisk('added.txt'), 'from the page\n')
      fs.rmSync(path.join(server.dataDir, 'added.txt'))
      assert.deepEqual(page.errors, [])
      await page.close()
    })
  }
})
