'use strict'

const path = require('path')
const { VueLoaderPlugin } = require('vue-loader')
const HtmlWebpackPlugin = require('html-webpack-plugin')
const MiniCssExtractPlugin = require('mini-css-extract-plugin')
const CssMinimizerPlugin = require('css-minimizer-webpack-plugin')
const TerserPlugin = require('terser-webpack-plugin')
const StylesheetHashPlugin = require('./build/stylesheet-hash-plugin')

const resolve = dir => path.join(__dirname, dir)

// Libraries go to "vendor"; style modules stay with the page so that the one
// stylesheet holds App's, FilePage's and iView's rules together.
const isLibraryScript = module =>
  /[\\/]node_modules[\\/]/.test(module.resource || '') &&
  !/\.css$/.test(module.resource) &&
  module.type.startsWith('javascript')

// Fonts and pictures are named after the first 7 digits of the MD5 of their bytes.
const fileAsset = dir => ({
  type: 'asset/resource',
  generator: { filename: `static/${dir}/[name].[contenthash:7][ext]` }
})

module.exports = {
  mode: 'production',
  context: __dirname,
  entry: {
    app: './src/main.js'
  },
  output: {
    path: resolve('dist'),
    publicPath: './',
    filename: 'static/js/[name].[contenthash:20].js',
    hashFunction: 'md5',
    hashDigest: 'hex',
    hashDigestLength: 32,
    clean: true
  },
  devtool: 'source-map',
  resolve: {
    extensions: ['.js', '.vue', '.json'],
    alias: {
      // The full build: the root instance is made from a template string.
      vue$: 'vue/dist/vue.esm.js',
      '@': resolve('src')
    }
  },
  module: {
    rules: [
      { test: /\.vue$/, loader: 'vue-loader' },
      {
        test: /\.css$/,
        use: [
          // The stylesheet lives two levels below the document (static/css).
          { loader: MiniCssExtractPlugin.loader, options: { publicPath: '../../' } },
          { loader: 'css-loader', options: { sourceMap: true, esModule: false } }
        ]
      },
      { test: /\.(woff2?|ttf|eot|otf)(\?.*)?$/, ...fileAsset('fonts') },
      { test: /\.(png|jpe?g|gif|svg)(\?.*)?$/, ...fileAsset('img') }
    ]
  },
  optimization: {
    runtimeChunk: { name: 'manifest' },
    splitChunks: {
      cacheGroups: {
        default: false,
        defaultVendors: false,
        vendor: {
          name: 'vendor',
          chunks: 'all',
          test: isLibraryScript,
          enforce: true
        }
      }
    },
    minimizer: [
      new TerserPlugin({ extractComments: false }),
      new CssMinimizerPlugin()
    ]
  },
  performance: { hints: false },
  plugins: [
    new VueLoaderPlugin(),
    new MiniCssExtractPlugin({ filename: 'static/css/[name].css' }),
    new StylesheetHashPlugin(),
    new HtmlWebpackPlugin({
      filename: 'index.html',
      template: 'index.html',
      inject: 'body',
      scriptLoading: 'blocking',
      chunks: ['manifest', 'vendor', 'app'],
      chunksSortMode: 'manual',
      minify: {
        collapseWhitespace: true,
        removeComments: true,
        removeAttributeQuotes: true
      }
    }),
    {
      // Plain classic scripts, run in document order.
      apply (compiler) {
        compiler.hooks.compilation.tap('ScriptTypePlugin', compilation => {
          HtmlWebpackPlugin.getHooks(compilation).alterAssetTags.tap('ScriptTypePlugin', data => {
            for (const tag of data.assetTags.scripts) {
              tag.attributes = { type: 'text/javascript', ...tag.attributes }
            }
            return data
          })
        })
      }
    }
  ]
}
