import { render } from 'preact';
import './styles/fonts.css';
import './styles/app.css';
import { App } from './components/App';
import { createTransport } from './ipc';
import { createStore, type Store } from './store';

/** `now` ticks every second while the page is visible, and rests while hidden. */
function runClock(store: Store) {
  let timer: ReturnType<typeof setInterval> | undefined;
  const sync = () => {
    if (document.visibilityState === 'visible') {
      store.now.value = Date.now();
      if (timer === undefined) timer = setInterval(() => (store.now.value = Date.now()), 1000);
    } else if (timer !== undefined) {
      clearInterval(timer);
      timer = undefined;
    }
  };
  document.addEventListener('visibilitychange', sync);
  sync();
}

// The context menu is kept only where text is edited or read.
document.addEventListener('contextmenu', (e) => {
  const t = e.target as HTMLElement | null;
  if (!t?.closest('input, textarea, .chat-log')) e.preventDefault();
});

const store = createStore(createTransport());
render(<App store={store} />, document.getElementById('app')!);
store.start().then(() => {
  if (store.ready.value) runClock(store);
});
