'use strict'

// Names the extracted stylesheet "app.<md5>.css", the MD5 being that of its
// full text as extracted, before minification. The bundler's own content
// hash is taken from the modules (or from the minified output), not from this
// text, so the file is emitted without a hash and renamed once the document
// and the source map refer to it.

const crypto = require('crypto')
const path = require('path')
const { Compilation, sources } = require('webpack')

const NAME = 'StylesheetHashPlugin'
const UNHASHED = /^(static\/css\/[^/]+)\.css$/

class StylesheetHashPlugin {
  apply (compiler) {
    compiler.hooks.thisCompilation.tap(NAME, compilation => {
      const digests = new Map()

      // Before the minimiser and the source-map comment touch the text.
      compilation.hooks.processAssets.tap(
        { name: NAME, stage: Compilation.PROCESS_ASSETS_STAGE_PRE_PROCESS },
        assets => {
          for (const name of Object.keys(assets)) {
            if (UNHASHED.test(name)) {
              const text = compilation.getAsset(name).source.buffer()
              digests.set(name, crypto.createHash('md5').update(text).digest('hex'))
            }
          }
        }
      )

      // After the document (html-webpack-plugin) and the source map exist.
      compilation.hooks.processAssets.tap(
        { name: NAME, stage: Compilation.PROCESS_ASSETS_STAGE_SUMMARIZE },
        () => {
          for (const [oldName, digest] of digests) {
            const stem = UNHASHED.exec(oldName)[1]
            const newName = `${stem}.${digest}.css`
            const oldBase = path.posix.basename(oldName)
            const newBase = path.posix.basename(newName)

            const oldMap = `${oldName}.map`
            if (compilation.getAsset(oldMap)) {
              const map = JSON.parse(compilation.getAsset(oldMap).source.source().toString())
              map.file = newName
              compilation.updateAsset(oldMap, new sources.RawSource(JSON.stringify(map)))
              compilation.renameAsset(oldMap, `${newName}.map`)
            }

            const css = compilation.getAsset(oldName)
            compilation.updateAsset(
              oldName,
              new sources.RawSource(replaceAll(css.source.source().toString(),
                `sourceMappingURL=${oldBase}.map`, `sourceMappingURL=${newBase}.map`)),
              info => ({ ...info, related: { ...(info && info.related), sourceMap: `${newName}.map` } })
            )
            compilation.renameAsset(oldName, newName)

            for (const asset of compilation.getAssets()) {
              if (asset.name.endsWith('.html')) {
                const html = asset.source.source().toString()
                if (html.includes(oldName)) {
                  compilation.updateAsset(asset.name, new sources.RawSource(replaceAll(html, oldName, newName)))
                }
              }
            }
          }
        }
      )
    })
  }
}

function replaceAll (text, from, to) {
  return text.split(from).join(to)
}

module.exports = StylesheetHashPlugin
