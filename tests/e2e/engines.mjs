// One small driver per browser engine, so that the page checks are written
// once: Chromium through playwright-core, Firefox through puppeteer-core over
// WebDriver BiDi, and WebKitGTK's MiniBrowser through WebKitWebDriver over
// classic WebDriver under Xvfb. Only Debian's browsers are used.
//
// An engine opens tabs: `open({ phone })` gives a tab at desktop size (1280 x
// 900) or phone size (390 x 844, an iPhone's user agent). A tab has
//   goto(url), url(), evaluate(fn, arg), click(css), type(css, text),
//   press(css, key), key(key), setFiles(css, paths), screenshot(file),
//   download(css), close()
// where `css` names exactly the element meant (the checks mark elements found
// by their text first), `key` is 'Enter' or 'Escape', and `download` clicks
// and returns { name, bytes } of the file that the browser saved, or null
// when the driver cannot see where a download lands.

import { spawn } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { PHONE_UA, freePort, launchBrowser, track, untrack } from './support.mjs'

export const DESKTOP = { width: 1280, height: 900 }
export const PHONE = { width: 390, height: 844 }
const FIREFOX = process.env.VANDREL_FIREFOX || '/usr/bin/firefox-esr'
const WEBKIT_DRIVER = process.env.VANDREL_WEBKIT_DRIVER || '/usr/bin/WebKitWebDriver'
const MINIBROWSER = process.env.VANDREL_MINIBROWSER || '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser'

const sleep = ms => new Promise(resolve => setTimeout(resolve, ms))

// Waits for the one file that a download puts into the empty folder `dir`,
// complete (no partial file beside it), and takes it out again.
async function landed (dir, ms = 15000) {
  const deadline = Date.now() + ms
  for (;;) {
    const there = fs.readdirSync(dir)
    if (there.length === 1 && !/\.(part|crdownload)$/.test(there[0])) {
      // A moment more, in case the browser renames its partial file late.
      await sleep(100)
      if (fs.readdirSync(dir).length === 1) {
        const file = path.join(dir, there[0])
        const bytes = fs.readFileSync(file)
        fs.rmSync(file)
        return { name: there[0], bytes }
      }
    }
    if (Date.now() > deadline) throw new Error(`no download landed in ${dir}; there: ${there.join(', ')}`)
    await sleep(50)
  }
}

async function chromiumEngine () {
  const browser = await launchBrowser()
  return {
    name: 'chromium',
    async open ({ phone = false } = {}) {
      const context = await browser.newContext(phone
        ? { viewport: PHONE, userAgent: PHONE_UA, isMobile: true, hasTouch: true, deviceScaleFactor: 1 }
        : { viewport: DESKTOP })
      const page = await context.newPage()
      return {
        goto: url => page.goto(url),
        url: () => page.url(),
        evaluate: (fn, arg) => page.evaluate(fn, arg),
        click: css => page.click(css),
        type: (css, text) => page.type(css, text),
        press: (css, key) => page.press(css, key),
        key: key => page.keyboard.press(key),
        setFiles: (css, paths) => page.setInputFiles(css, paths),
        screenshot: file => page.screenshot({ path: file }),
        async download (css) {
          const [download] = await Promise.all([page.waitForEvent('download'), page.click(css)])
          if (await download.failure()) throw new Error(`download failed: ${await download.failure()}`)
          // Saved through the driver: the browser runs as a server of its own.
          const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vandrel-e2e-download-'))
          try {
            await download.saveAs(path.join(dir, 'saved'))
            return { name: download.suggestedFilename(), bytes: fs.readFileSync(path.join(dir, 'saved')) }
          } finally {
            fs.rmSync(dir, { recursive: true, force: true })
          }
        },
        close: () => context.close()
      }
    },
    close: () => browser.close()
  }
}

async function firefoxEngine () {
  const { default: puppeteer } = await import('puppeteer-core')
  const downloads = fs.mkdtempSync(path.join(os.tmpdir(), 'vandrel-e2e-firefox-downloads-'))
  const browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: FIREFOX,
    headless: true,
    protocol: 'webDriverBiDi',
    env: { ...process.env, TZ: 'UTC' },
    extraPrefsFirefox: {
      'intl.accept_languages': 'zh-CN',
      // Downloads go to a folder of this run, without asking.
      'browser.download.dir': downloads,
      'browser.download.folderList': 2,
      'browser.download.useDownloadDir': true,
      'browser.download.always_ask_before_handling_new_types': false,
      'browser.download.alwaysOpenPanel': false,
      'browser.download.start_downloads_in_tmp_dir': false
    }
  })
  const pid = browser.process()?.pid
  if (pid) track(pid)
  return {
    name: 'firefox',
    async open ({ phone = false } = {}) {
      const context = await browser.createBrowserContext()
      const page = await context.newPage()
      page.setDefaultTimeout(15000)
      await page.setViewport({ ...(phone ? PHONE : DESKTOP), deviceScaleFactor: 1 })
      if (phone) await page.setUserAgent(PHONE_UA)
      return {
        goto: url => page.goto(url),
        url: () => page.url(),
        evaluate: (fn, arg) => page.evaluate(fn, arg),
        click: css => page.click(css),
        type: (css, text) => page.type(css, text),
        press: async (css, key) => (await page.$(css)).press(key),
        key: key => page.keyboard.press(key),
        setFiles: async (css, paths) => (await page.$(css)).uploadFile(...paths),
        screenshot: file => page.screenshot({ path: file }),
        async download (css) {
          await page.click(css)
          return landed(downloads)
        },
        close: () => context.close()
      }
    },
    async close () {
      await browser.close().catch(() => {})
      if (pid) {
        try { process.kill(pid, 'SIGKILL') } catch {}
        untrack(pid)
      }
      fs.rmSync(downloads, { recursive: true, force: true })
    }
  }
}

// Xvfb on a display number it picks itself and writes to the pipe.
async function startXvfb () {
  const child = spawn('Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-screen', '0', '1400x1000x24'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] })
  track(child.pid)
  const display = await new Promise((resolve, reject) => {
    let text = ''
    const timer = setTimeout(() => reject(new Error('Xvfb did not start')), 20000)
    child.stdio[3].setEncoding('utf8').on('data', s => {
      text += s
      if (text.includes('\n')) { clearTimeout(timer); resolve(':' + text.trim()) }
    })
    child.once('exit', code => { clearTimeout(timer); reject(new Error(`Xvfb exited (${code})`)) })
  })
  return {
    display,
    stop () {
      try { child.kill('SIGTERM') } catch {}
      untrack(child.pid)
    }
  }
}

// A classic WebDriver client: just the commands the checks use.
function webDriverSession (base, id) {
  const call = async (method, route, body) => {
    const res = await fetch(`${base}/session/${id}${route}`, {
      method,
      headers: body ? { 'Content-Type': 'application/json' } : {},
      body: body ? JSON.stringify(body) : undefined
    })
    const answer = await res.json()
    if (!res.ok) throw new Error(`WebDriver ${method} ${route}: ${answer.value?.error}: ${answer.value?.message}`)
    return answer.value
  }
  const element = async css => {
    const found = await call('POST', '/element', { using: 'css selector', value: css })
    return Object.values(found)[0]
  }
  const KEYS = { Enter: '\uE007', Escape: '\uE00C' }
  return {
    call,
    goto: url => call('POST', '/url', { url }),
    url: () => call('GET', '/url'),
    // The script's promise, if it returns one, is awaited by the driver.
    evaluate: (fn, arg) => call('POST', '/execute/sync', { script: `return (${fn}).apply(null, arguments)`, args: [arg ?? null] }),
    click: async css => call('POST', `/element/${await element(css)}/click`, {}),
    type: async (css, text) => call('POST', `/element/${await element(css)}/value`, { text }),
    press: async (css, key) => call('POST', `/element/${await element(css)}/value`, { text: KEYS[key] }),
    key: key => call('POST', '/actions', {
      actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: KEYS[key] }, { type: 'keyUp', value: KEYS[key] }] }]
    }),
    setFiles: async (css, paths) => call('POST', `/element/${await element(css)}/value`, { text: paths.join('\n') }),
    screenshot: async file => fs.writeFileSync(file, Buffer.from(await call('GET', '/screenshot'), 'base64')),
    // Classic WebDriver does not tell where a download lands.
    async download (css) {
      await call('POST', `/element/${await element(css)}/click`, {})
      return null
    }
  }
}

// WebKitWebDriver serves one session at a time, and MiniBrowser takes its
// user agent on the command line: so each tab is a driver and a browser of
// its own, on the one Xvfb display.
async function startWebKitDriver (display) {
  const port = await freePort()
  const driver = spawn(WEBKIT_DRIVER, [`--port=${port}`, '--host=127.0.0.1'], {
    env: { ...process.env, DISPLAY: display, TZ: 'UTC', GDK_BACKEND: 'x11' },
    stdio: ['ignore', 'ignore', 'pipe']
  })
  track(driver.pid)
  let driverErr = ''
  driver.stderr.setEncoding('utf8').on('data', s => { driverErr += s })
  const stop = () => {
    try { driver.kill('SIGTERM') } catch {}
    untrack(driver.pid)
  }
  const base = `http://127.0.0.1:${port}`
  const deadline = Date.now() + 20000
  for (;;) {
    try {
      if ((await (await fetch(`${base}/status`)).json()).value?.ready) break
    } catch {}
    if (Date.now() > deadline) {
      stop()
      throw new Error(`WebKitWebDriver did not answer: ${driverErr}`)
    }
    await sleep(100)
  }
  return { base, stop, errors: () => driverErr }
}

async function webkitEngine () {
  const xvfb = await startXvfb()
  const tabs = new Set()
  return {
    name: 'webkit',
    async open ({ phone = false } = {}) {
      const driver = await startWebKitDriver(xvfb.display)
      let id
      const close = async () => {
        tabs.delete(close)
        if (id) await fetch(`${driver.base}/session/${id}`, { method: 'DELETE' }).catch(() => {})
        driver.stop()
      }
      tabs.add(close)
      try {
        const args = ['--automation']
        if (phone) args.push(`--user-agent=${PHONE_UA}`)
        const res = await fetch(`${driver.base}/session`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({
            capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: MINIBROWSER, args } } }
          })
        })
        const answer = await res.json()
        if (!res.ok) throw new Error(`WebKitWebDriver: no session: ${JSON.stringify(answer)} ${driver.errors()}`)
        id = answer.value.sessionId
        const tab = webDriverSession(driver.base, id)
        await tab.call('POST', '/timeouts', { script: 30000, pageLoad: 30000, implicit: 0 })
        // The window's size is the viewport: MiniBrowser in automation mode
        // shows no toolbar, and Xvfb draws no frame.
        await tab.call('POST', '/window/rect', { x: 0, y: 0, ...(phone ? PHONE : DESKTOP) })
        return { ...tab, close }
      } catch (e) {
        await close()
        throw e
      }
    },
    async close () {
      for (const close of [...tabs]) await close()
      xvfb.stop()
    }
  }
}

const ENGINES = { chromium: chromiumEngine, firefox: firefoxEngine, webkit: webkitEngine }
export const ENGINE_NAMES = Object.keys(ENGINES)

export function launchEngine (name) {
  const launch = ENGINES[name]
  if (!launch) throw new Error(`unknown engine ${name}; known: ${ENGINE_NAMES.join(', ')}`)
  return launch()
}
