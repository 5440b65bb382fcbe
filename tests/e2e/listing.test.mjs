// The listing as the page shows it: the server's rows newest first with their
// times in the browser's zone, the search, the page size and paging.

import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { artifact, openPage, pager, rowNames, setUp, stopAll, tableRows, until, utcText } from './support.mjs'

// Twelve files, one a month apart plus an hour, a minute and a second, so
// every date and time field takes single-digit values somewhere.
const T0 = Date.UTC(2023, 0, 2, 3, 4, 5) / 1000
const NAMES = ['report-2023.pdf', 'notes.txt', '照片 001.jpg', 'report-final.docx', 'budget.xlsx', 'a b c.txt',
  'report-draft.txt', 'music.mp3', 'video.mp4', 'archive.zip', 'readme.md', '数据.csv']
const FILES = NAMES.map((name, i) => ({ name, content: `content of ${name}\n`, mtime: T0 + i * (31 * 86400 + 3661) }))
const NEWEST_FIRST = [...FILES].sort((a, b) => b.mtime - a.mtime)
const expectRows = files => files.map(f => [f.name, utcText(f.mtime)])

const search = page => page.getByPlaceholder('请输入你想查询的文件名...')

async function chooseSize (page, size) {
  await page.locator('.ivu-page-options-sizer .ivu-select-selection').click()
  await page.locator('.ivu-page-options-sizer li.ivu-select-item', { hasText: new RegExp(`^${size} 条/页$`) }).click()
}

describe('listing, search and paging', () => {
  let server, browser, context

  before(async () => {
    ;({ server, browser, context } = await setUp({ files: FILES }))
  })
  after(async () => {
    await stopAll(server, browser)
  })

  test('the table shows the newest ten files with their times in UTC', async () => {
    const page = await openPage(context, server.origin + '/')
    await until(async () => assert.deepEqual(await tableRows(page), expectRows(NEWEST_FIRST.slice(0, 10))))
    assert.deepEqual(await pager(page), { total: '共 12 条', current: 1, last: 2 })
    // Spot checks written out by hand, so the formatting is not only compared with itself.
    assert.equal(utcText(FILES[0].mtime), '2023-01-02 03:04:05')
    assert.equal((await tableRows(page)).at(-1)[1], utcText(NEWEST_FIRST[9].mtime))
    assert.match((await tableRows(page))[0][1], /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/)
    assert.equal(await page.locator('.ivu-page-options-sizer .ivu-select-selected-value').innerText(), '10 条/页')
    await page.screenshot({ path: artifact('desktop.png') })
    assert.deepEqual(page.errors, [])
    await page.close()
  })

  test('times follow the browser\'s time zone', async () => {
    const shanghai = await browser.newContext({ timezoneId: 'Asia/Shanghai' })
    try {
      const page = await openPage(shanghai, server.origin + '/')
      await until(async () => assert.equal((await rowNames(page))[0], NEWEST_FIRST[0].name))
      const rows = await tableRows(page)
      assert.equal(rows[0][1], utcText(NEWEST_FIRST[0].mtime + 8 * 3600))
      assert.equal(rows[9][1], utcText(NEWEST_FIRST[9].mtime + 8 * 3600))
    } finally {
      await shanghai.close()
    }
  })

  test('search with Enter and with the "查询" button', async () => {
    const page = await openPage(context, server.origin + '/')
    await until(async () => assert.equal((await rowNames(page)).length, 10))

    await search(page).fill('report')
    await search(page).press('Enter')
    const reports = NEWEST_FIRST.filter(f => f.name.includes('report'))
    await until(async () => assert.deepEqual(await tableRows(page), expectRows(reports)))
    assert.deepEqual(await pager(page), { total: '共 3 条', current: 1, last: 1 })

    await search(page).fill('数据')
    await page.getByRole('button', { name: '查询' }).click()
    await until(async () => assert.deepEqual(await rowNames(page), ['数据.csv']))
    assert.equal((await pager(page)).total, '共 1 条')

    // The text goes out untrimmed, its spaces intact.
    await search(page).fill(' b c')
    await search(page).press('Enter')
    await until(async () => assert.deepEqual(await rowNames(page), ['a b c.txt']))

    await search(page).fill('no-such-file')
    await page.getByRole('button', { name: '查询' }).click()
    await page.locator('.ivu-table-tip', { hasText: '暂无数据' }).waitFor()
    assert.equal((await pager(page)).total, '共 0 条')

    // An empty search lists everything again.
    await search(page).fill('')
    await search(page).press('Enter')
    await until(async () => assert.deepEqual(await rowNames(page), NEWEST_FIRST.slice(0, 10).map(f => f.name)))
    assert.deepEqual(page.errors, [])
    await page.close()
  })

  test('a search made on page 2 starts again at page 1', async () => {
    const page = await openPage(context, server.origin + '/')
    await until(async () => assert.equal((await rowNames(page)).length, 10))
    await page.locator('.ivu-page-item[title="2"]').click()
    await until(async () => assert.deepEqual(await rowNames(page), NEWEST_FIRST.slice(10).map(f => f.name)))
    await search(page).fill('txt')
    await search(page).press('Enter')
    const txt = NEWEST_FIRST.filter(f => f.name.includes('txt'))
    await until(async () => assert.deepEqual(await rowNames(page), txt.map(f => f.name)))
    assert.deepEqual(await pager(page), { total: `共 ${txt.length} 条`, current: 1, last: 1 })
    await page.close()
  })

  test('page size 5, then the next pages show the older rows', async () => {
    const page = await openPage(context, server.origin + '/')
    await until(async () => assert.equal((await rowNames(page)).length, 10))

    await chooseSize(page, 5)
    await until(async () => assert.deepEqual(await tableRows(page), expectRows(NEWEST_FIRST.slice(0, 5))))
    assert.deepEqual(await pager(page), { total: '共 12 条', current: 1, last: 3 })
    assert.equal(await page.locator('.ivu-page-options-sizer .ivu-select-selected-value').innerText(), '5 条/页')

    await page.locator('.ivu-page-next').click()
    await until(async () => assert.deepEqual(await tableRows(page), expectRows(NEWEST_FIRST.slice(5, 10))))
    assert.equal((await pager(page)).current, 2)

    await page.locator('.ivu-page-item[title="3"]').click()
    await until(async () => assert.deepEqual(await tableRows(page), expectRows(NEWEST_FIRST.slice(10))))

    await page.locator('.ivu-page-prev').click()
    await until(async () => assert.deepEqual(await rowNames(page), NEWEST_FIRST.slice(5, 10).map(f => f.name)))

    // A size change away from page 1 goes back to page 1.
    await chooseSize(page, 20)
    await until(async () => assert.deepEqual(await rowNames(page), NEWEST_FIRST.map(f => f.name)))
    assert.deepEqual(await pager(page), { total: '共 12 条', current: 1, last: 1 })
    assert.deepEqual(page.errors, [])
    await page.close()
  })

  test('typed search text applies to the next page change without pressing "查询"', async () => {
    const page = await openPage(context, server.origin + '/')
    await until(async () => assert.equal((await rowNames(page)).length, 10))
    await search(page).fill('report')
    await page.locator('.ivu-page-item[title="2"]').click()
    // Page 2 of the three matches is empty: the search took effect.
    await page.locator('.ivu-table-tip', { hasText: '暂无数据' }).waitFor()
    await until(async () => assert.equal((await pager(page)).total, '共 3 条'))
    await page.close()
  })
})
