// What the page says and where its focus goes, whatever the film does. The
// state lives on <body> (the style sheet shows each state's screen from it);
// each change is announced politely to screen readers; the hint under Play
// speaks of the input the viewer is using; "Play again" takes the focus at
// the end. Inlined into index.html, so it works before varo.js arrives and
// when varo.js never does.
'use strict';

var varoUi = (function () {
  var body = document.body;

  var ANNOUNCED = {
    loading: 'Loading the film.',
    ready: 'The film is ready to play.',
    playing: 'Playing.',
    caption: 'The closing caption is up: any key, click or tap ends the film.',
    ended: 'The film has ended.',
  };

  // By the input last used: a finger, a mouse or pen, or the keyboard. The
  // hint sits under Play, the one control on screen with it; Stop comes
  // with the film.
  var HINTS = {
    tap: 'Tap Play to start. During the film, the square Stop button beside it ends the film; ' +
      'once its caption is up, a tap anywhere does.',
    click: 'Click Play to start. During the film, Esc or the square Stop button beside it ends the film; ' +
      'once its caption is up, any click or key does.',
    key: 'Press Enter on Play to start. During the film, Esc ends it; once its caption is up, any key does.',
  };

  var announcing = null;

  function announce(text) {
    var region = document.getElementById('announce');
    // The same words twice in a row are read again only if the region
    // changes in between; a newer announcement replaces one still waiting.
    region.textContent = '';
    clearTimeout(announcing);
    announcing = setTimeout(function () { region.textContent = text; }, 50);
  }

  // The page moves the focus to `id` itself, and shows it there as the
  // keyboard's own focus is shown, until the pointer is used.
  function giveFocus(id) {
    var button = document.getElementById(id);
    button.classList.add('focus-given');
    button.focus();
  }

  function setState(state) {
    body.dataset.state = state;
    if (ANNOUNCED[state])
      announce(ANNOUNCED[state]);
    if (state === 'ended')
      giveFocus('again');
    else if (state === 'ready' && document.activeElement === body)
      giveFocus('play');
  }

  // The page cannot play: `headline`, then the sentence that says what failed.
  function fail(headline, reason) {
    document.getElementById('message').textContent = headline;
    document.getElementById('reason').textContent = reason || '';
    body.dataset.state = 'failed';
    announce(headline + (reason ? ' ' + reason : ''));
  }

  // A browser that lacks what the film needs, or a page opened the wrong way.
  function unsupported(sentence) {
    document.getElementById('unsupported').textContent = sentence;
    body.dataset.state = 'unsupported';
    announce(sentence);
  }

  // Something the viewer may want to know that does not stop the film.
  function note(sentence) {
    document.getElementById('note').textContent = sentence;
  }

  // Kept on <html>: <body>'s attributes are the state alone, which tests watch.
  function useInput(kind) {
    var root = document.documentElement;
    if (root.dataset.input === kind)
      return;
    root.dataset.input = kind;
    document.getElementById('hint').textContent = HINTS[kind];
  }

  // Before any input, the device's main pointer decides: a touch screen
  // with no mouse gets the tap hint.
  var touchOnly = window.matchMedia && matchMedia('(pointer: coarse)').matches &&
    !matchMedia('(any-pointer: fine)').matches;
  useInput(touchOnly ? 'tap' : 'click');
  document.addEventListener('pointerdown', function (event) {
    useInput(event.pointerType === 'mouse' ? 'click' : 'tap');
    [].forEach.call(document.querySelectorAll('.focus-given'), function (b) { b.classList.remove('focus-given'); });
  }, true);
  document.addEventListener('keydown', function (event) {
    if (!event.ctrlKey && !event.altKey && !event.metaKey)
      useInput('key');
  }, true);

  return { setState: setState, fail: fail, unsupported: unsupported, note: note };
})();
