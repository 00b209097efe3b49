import { render } from 'preact';
import './styles/fonts.css';
import './styles/app.css';
import { App } from './components/App';
import { SignIn } from './components/SignIn';
import { createTransport, type SignInNeed } from './ipc';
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

const transport = createTransport();
const root = document.getElementById('app')!;
let started = false;

function startApp() {
  started = true;
  const store = createStore(transport);
  render(<App store={store} />, root);
  store.start().then(() => {
    if (store.ready.value) runClock(store);
  });
}

// In a browser: the sign-in screen until there is a session, and again when
// it stops working (the page then starts afresh).
const gate = transport.gate;
if (!gate) {
  startApp();
} else {
  const signIn = (need: SignInNeed) =>
    render(<SignIn need={need} gate={gate} onIn={() => (started ? location.reload() : startApp())} />, root);
  gate.onLost(signIn);
  void gate.start().then((need) => (need ? signIn(need) : startApp()));
}
