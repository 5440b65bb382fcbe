import Vue from 'vue'
import Router from 'vue-router'
import FilePage from '@/components/FilePage'

Vue.use(Router)

// vue-router's default hash mode: the server answers only "/", so every
// in-page address must live after the "#".
export default new Router({
  routes: [
    {
      path: '/',
      name: 'FilePage',
      component: FilePage
    }
  ]
})
