// The QR dialog on a desktop browser, and its absence on a phone.

import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import jsQR from 'jsqr'
import { PHONE_UA, artifact, getJson, openPage, rowNames, setUp, stopAll, until } from './support.mjs'

const FILES = [
  { name: 'holiday.jpg', content: 'jpeg bytes', mtime: Date.UTC(2024, 6, 1, 9, 30, 0) / 1000 },
  { name: '会议记录.docx', content: 'docx bytes', mtime: Date.UTC(2024, 6, 2, 18, 5, 9) / 1000 }
]

const QR_BUTTON = '显示系统二维码'

// Decodes the QR code that the dialog shows: whichever of qrcodejs2's canvas
// and image is displayed, copied onto a white margin (the drawing has none,
// and a reader needs one).
async function shownQrText (page) {
  const image = await page.locator('#qrcode').evaluate(async box => {
    const shown = [...box.querySelectorAll('canvas, img')].find(el => getComputedStyle(el).display !== 'none')
    if (!shown) throw new Error('no QR drawing shown')
    if (shown.tagName === 'IMG' && !(shown.complete && shown.naturalWidth)) throw new Error('QR image not loaded')
    const size = 200
    const margin = 40
    const canvas = document.createElement('canvas')
    canvas.width = canvas.height = size + 2 * margin
    const ctx = canvas.getContext('2d')
    ctx.fillStyle = '#ffffff'
    ctx.fillRect(0, 0, canvas.width, canvas.height)
    ctx.drawImage(shown, margin, margin, size, size)
    const { data, width, height } = ctx.getImageData(0, 0, canvas.width, canvas.height)
    return { data: Array.from(data), width, height }
  })
  const code = jsQR(Uint8ClampedArray.from(image.data), image.width, image.height)
  if (!code) throw new Error('no QR code could be read from the drawing')
  return code.data
}

const modal = page => page.locator('.ivu-modal').filter({ hasText: '扫描二维码进入' })

async function openDialog (page) {
  await page.getByRole('button', { name: QR_BUTTON }).click()
  await modal(page).waitFor({ state: 'visible' })
  assert.equal((await modal(page).locator('.ivu-modal-header-inner').innerText()).trim(), '扫描二维码进入')
}

// Answers the address request with `urls` instead of the host's own.
const fakeAddresses = (page, urls) => page.route('**/api/getLocalUrls', route =>
  route.fulfill({ status: 200, contentType: 'application/json; charset=utf-8', body: JSON.stringify({ urls }) }))

describe('QR dialog on a desktop browser', () => {
  let server, browser, context

  before(async () => {
    ;({ server, browser, context } = await setUp({ files: FILES }))
  })
  after(async () => {
    await stopAll(server, browser)
  })

  test('shows the code of the first of the host\'s own URLs', async () => {
    const { status, body } = await getJson(server, '/api/getLocalUrls')
    assert.equal(status, 200)
    const page = await openPage(context, server.origin + '/')
    await until(async () => assert.equal((await rowNames(page)).length, 2))
    assert.equal(await modal(page).isVisible(), false)
    await openDialog(page)
    // No OK or Cancel in the footer.
    assert.equal(await modal(page).locator('.ivu-modal-footer button').count(), 0)

    const select = modal(page).locator('.ivu-select')
    if (body.urls.length > 0) {
      // This host has a LAN address: the first one is drawn and selected.
      await until(async () => assert.equal(await page.locator('#qrcode').getAttribute('title'), body.urls[0]))
      assert.ok(await page.locator('#qrcode canvas, #qrcode img').count() > 0)
      await until(async () => assert.equal(await shownQrText(page), body.urls[0]))
      await page.screenshot({ path: artifact('qr-dialog.png') })
      assert.equal((await select.locator('.ivu-select-selected-value').innerText()).trim(), body.urls[0])
      await select.locator('.ivu-select-selection').click()
      const options = await select.locator('.ivu-select-item').allInnerTexts()
      assert.deepEqual(options.map(s => s.trim()), body.urls)
      // The first Escape only folds the open select away.
      await page.keyboard.press('Escape')
      await select.locator('.ivu-select-dropdown').waitFor({ state: 'hidden' })
      assert.ok(await modal(page).isVisible())
    } else {
      // No usable address on this host: nothing drawn, the select shows its placeholder.
      assert.equal(await page.locator('#qrcode').getAttribute('title'), null)
      assert.equal((await select.locator('.ivu-select-placeholder').innerText()).trim(), '请选择')
    }

    // Escape closes the dialog; the button opens it again.
    await page.keyboard.press('Escape')
    await modal(page).waitFor({ state: 'hidden' })
    await openDialog(page)
    assert.deepEqual(page.errors, [])
    await page.close()
  })

  test('picking another URL redraws the code for it', async () => {
    const urls = [`http://192.168.1.20:${server.port}`, `http://10.0.0.7:${server.port}`]
    const page = await openPage(context)
    await fakeAddresses(page, urls)
    await page.goto(server.origin + '/')
    await openDialog(page)
    await until(async () => assert.equal(await shownQrText(page), urls[0]))

    const select = modal(page).locator('.ivu-select')
    await select.locator('.ivu-select-selection').click()
    await select.locator('.ivu-select-item', { hasText: urls[1] }).click()
    await until(async () => assert.equal(await page.locator('#qrcode').getAttribute('title'), urls[1]))
    await until(async () => assert.equal(await shownQrText(page), urls[1]))
    // Still one drawing, redrawn in place.
    assert.equal(await page.locator('#qrcode canvas').count(), 1)

    // Closed and opened again, the dialog shows the last choice.
    await modal(page).locator('.ivu-modal-close').click()
    await modal(page).waitFor({ state: 'hidden' })
    await openDialog(page)
    assert.equal(await shownQrText(page), urls[1])
    assert.deepEqual(page.errors, [])
    await page.close()
  })

  test('an empty address list draws nothing and leaves the select at "请选择"', async () => {
    const page = await openPage(context)
    await fakeAddresses(page, [])
    const answered = page.waitForResponse('**/api/getLocalUrls')
    await page.goto(server.origin + '/')
    await answered
    await openDialog(page)
    const select = modal(page).locator('.ivu-select')
    assert.equal((await select.locator('.ivu-select-placeholder').innerText()).trim(), '请选择')
    assert.equal(await page.locator('#qrcode').getAttribute('title'), null)
    await select.locator('.ivu-select-selection').click()
    await select.locator('.ivu-select-not-found', { hasText: '无匹配数据' }).waitFor()
    assert.deepEqual(page.errors, [])
    await page.close()
  })
})

describe('phone browser', () => {
  let server, browser, context

  before(async () => {
    ;({ server, browser, context } = await setUp({
      files: FILES,
      contextOptions: {
        userAgent: PHONE_UA,
        viewport: { width: 390, height: 844 },
        deviceScaleFactor: 1,
        isMobile: true,
        hasTouch: true
      }
    }))
  })
  after(async () => {
    await stopAll(server, browser)
  })

  test('has no QR button but the rest of the page', async () => {
    const page = await openPage(context, server.origin + '/')
    await until(async () => assert.deepEqual(await rowNames(page), ['会议记录.docx', 'holiday.jpg']))
    await page.getByText('点击或将文件拖拽到这里上传').waitFor()
    assert.equal(await page.getByText(QR_BUTTON).count(), 0)
    assert.equal(await page.getByRole('button', { name: '查询' }).count(), 1)
    await page.screenshot({ path: artifact('phone.png') })
    assert.deepEqual(page.errors, [])
    await page.close()
  })
})
