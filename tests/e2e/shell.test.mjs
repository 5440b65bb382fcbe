// The page as it loads from the program: the document at "/", the hash route,
// every built file answered, and what an empty data directory looks like.

import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { openPage, pager, rowNames, setUp, stopAll, until } from './support.mjs'

describe('page shell on an empty data directory', () => {
  let server, browser, context

  before(async () => {
    ;({ server, browser, context } = await setUp())
  })
  after(async () => {
    await stopAll(server, browser)
  })

  test('"/" turns into "/#/" and shows the file page, with every built file answered', async () => {
    const page = await openPage(context)
    const responses = []
    const failed = []
    page.on('response', r => responses.push({ url: r.url(), status: r.status() }))
    page.on('requestfailed', r => failed.push(r.url()))
    await page.goto(server.origin + '/')
    await until(async () => assert.equal(new URL(page.url()).hash, '#/'))
    assert.equal(new URL(page.url()).pathname, '/')
    assert.equal(await page.title(), 'Vandrel')

    await page.getByText('显示系统二维码').waitFor()
    await page.getByPlaceholder('请输入你想查询的文件名...').waitFor()
    await page.getByText('点击或将文件拖拽到这里上传').waitFor()
    await page.getByRole('button', { name: '查询' }).waitFor()
    const headers = await page.$$eval('.ivu-table-header th', ths => ths.map(th => th.innerText.trim()))
    assert.deepEqual(headers, ['文件名', '上传时间', '操作'])

    // The banner and the icon font come from the program's own asset mounts.
    await until(async () => {
      const banner = await page.$eval('img[src*="banner"]', img => [img.complete, img.naturalWidth, img.naturalHeight])
      assert.deepEqual(banner, [true, 1876, 1393])
    })
    await page.evaluate(() => document.fonts.ready)
    const ionicons = await page.evaluate(() => [...document.fonts]
      .filter(f => f.family.replace(/"/g, '') === 'Ionicons').map(f => f.status))
    assert.ok(ionicons.includes('loaded'), `Ionicons font not loaded: ${ionicons}`)

    await until(async () => {
      const paths = responses.map(r => new URL(r.url).pathname)
      assert.ok(paths.includes('/api/getLocalUrls'), paths.join(' '))
      assert.ok(paths.some(p => p === '/api/getPageListFile'), paths.join(' '))
    })
    const assets = responses.filter(r => new URL(r.url).pathname.startsWith('/static/'))
    const kinds = assets.map(r => new URL(r.url).pathname.replace(/\.[0-9a-f]{7,32}\./, '.*.'))
    for (const want of ['/static/css/app.*.css', '/static/js/manifest.*.js', '/static/js/vendor.*.js',
      '/static/js/app.*.js', '/static/img/banner.*.png']) {
      assert.ok(kinds.includes(want), `${want} not asked for; asked: ${kinds.join(' ')}`)
    }
    assert.ok(kinds.some(k => k.startsWith('/static/fonts/ionicons.')), kinds.join(' '))
    assert.deepEqual(responses.filter(r => r.status >= 400), [])
    assert.deepEqual(failed, [])
    assert.deepEqual(page.errors, [])

    // A reload of "/#/" shows the page again.
    await page.reload()
    await page.getByText('点击或将文件拖拽到这里上传').waitFor()
    assert.equal(new URL(page.url()).hash, '#/')
    await page.close()
  })

  test('an empty data directory shows "暂无数据" and a total of 0', async () => {
    const page = await openPage(context, server.origin + '/')
    await page.locator('.ivu-table-tip', { hasText: '暂无数据' }).waitFor()
    await until(async () => assert.equal((await pager(page)).total, '共 0 条'))
    assert.deepEqual(await rowNames(page), [])
    // A search on an empty directory matches nothing either.
    await page.getByPlaceholder('请输入你想查询的文件名...').fill('anything')
    await page.getByRole('button', { name: '查询' }).click()
    await page.locator('.ivu-table-tip', { hasText: '暂无数据' }).waitFor()
    assert.deepEqual(page.errors, [])
    await page.close()
  })

  test('another path after the hash shows the shell without the file page', async () => {
    // The scripts run before the load event, which goto waits for, so the
    // router has settled by then.
    const page = await openPage(context, server.origin + '/#/elsewhere')
    assert.equal(await page.locator('#app').count(), 1)
    assert.equal(await page.locator('.ivu-table').count(), 0)
    assert.equal(await page.getByText('点击或将文件拖拽到这里上传').count(), 0)
    // The same document shows the file page once the hash names its route.
    await page.evaluate(() => { location.hash = '#/' })
    await page.getByText('点击或将文件拖拽到这里上传').waitFor()
    assert.deepEqual(page.errors, [])
    await page.close()
  })

  test('a failed listing keeps the placeholder rows and the total of 100', async () => {
    const page = await openPage(context)
    await page.route('**/api/getPageListFile?**', route => route.abort())
    const listingFailed = page.waitForEvent('requestfailed', r => r.url().includes('/api/getPageListFile'))
    await page.goto(server.origin + '/')
    await listingFailed
    await page.getByText('点击或将文件拖拽到这里上传').waitFor()
    const names = await rowNames(page)
    assert.equal(names.length, 4)
    assert.equal(names[0].length, 162)
    assert.ok(names[0].endsWith('.png'))
    assert.deepEqual(names.slice(1, 3), ['视频.mp4', '1.txt'])
    assert.ok(names[3].endsWith('.jpg'))
    assert.deepEqual(await pager(page), { total: '共 100 条', current: 1, last: 10 })
    await page.close()
  })
})
