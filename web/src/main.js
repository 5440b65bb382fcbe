// Start-up: install the page's libraries and mount the root instance.
// Import order matters: it is the order of the rules in the built stylesheet
// (App's global rule, then FilePage's, then iView's whole sheet).
import Vue from 'vue'
import App from './App'
import router from './router'
import axios from 'axios'
import VueAxios from 'vue-axios'
import iView from 'iview'
import 'iview/dist/styles/iview.css'

Vue.use(VueAxios, axios)
// No options: iView's default locale (zh-CN) and settings.
Vue.use(iView)

Vue.config.productionTip = false

/* eslint-disable no-new */
new Vue({
  el: '#app',
  router,
  components: { App },
  template: '<App/>'
})
