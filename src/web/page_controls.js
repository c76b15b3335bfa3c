// The showing and its controls: Play, Play again, Stop, Esc, the caption's
// any key, click or tap, Fullscreen, and the page out of view.

'use strict';

var varoControls = (function () {
  var showing = varoShowing;

  function setState(next) {
    showing.state = next;
    varoUi.setState(next);
  }

  function seed() {
    var given = new URLSearchParams(location.search).get('seed');
    // As the player: the time in seconds, unless the address fixes it.
    return given !== null ? Number(given) >>> 0 : Math.floor(Date.now() / 1000) >>> 0;
  }

  function play() {
    if (showing.state !== 'ready' && showing.state !== 'ended')
      return;
    var stepped = !!varoHooks.nextInstant;
    showing.playAt = performance.now();
    showing.firstPictureAt = null;
    showing.stopAsked = false;
    varoClock.begin();
    varoSound.begin(!stepped);
    if (varoHooks.showingBegins)
      varoHooks.showingBegins();
    setState('playing');
    Module.ccall('web_play', 'number', ['number', 'number', 'number', 'number'],
                 [seed(), Module._web_default_frame_cost_us(), showing.startSeconds * 1e6, stepped ? 1 : 0],
                 { async: true })
      .then(function (stopped) {
        if (varoHooks.showingEnds)
          varoHooks.showingEnds();
        setState(stopped || showing.stopAsked ? 'ended' : 'caption');
        showing.captionShown = [performance.now(), showing.lastInstant];
      });
  }

  // Esc, Stop, or a key, click or tap at the caption. The sound stops at
  // once; the film, inside its showing, stops at its next animation frame.
  function end() {
    if (showing.state === 'playing') {
      showing.stopAsked = true;
      Module._web_stop();
      if (varoHooks.stopping)
        varoHooks.stopping();   // the tests' stepped clock wakes the film to stop
    } else if (showing.state === 'caption') {
      setState('ended');
    }
    varoSound.silence();
  }

  function onKey(event) {
    if (event.ctrlKey || event.altKey || event.metaKey)
      return;   // the browser's own shortcuts
    varoSound.askAgain();
    if (event.key === 'Tab' || (onButton(event) && showing.state !== 'caption'))
      return;   // the controls stay within the keyboard's reach
    if (showing.state === 'playing') {
      if (event.key === 'Escape')
        end();
      else if (!/^F\d+$/.test(event.key))
        event.preventDefault();   // no other key does anything while the film plays
    } else if (showing.state === 'caption') {
      if (onButton(event))
        return;   // Stop or Fullscreen does what it says
      event.preventDefault();
      end();
    }
  }

  // Enter or Space on a focused control presses it.
  function onButton(event) {
    return (event.key === 'Enter' || event.key === ' ') && document.activeElement &&
      document.activeElement.tagName === 'BUTTON';
  }

  function onPointer(event) {
    varoSound.askAgain();
    if (showing.state === 'caption' && !event.target.closest('button')) {
      event.preventDefault();
      end();
      swallowNextClick();
    }
  }

  // A tap's click comes after the finger leaves, on whatever is under it
  // then: Play again, which the tap itself brought up.
  function swallowNextClick() {
    var until = performance.now() + 800;
    document.addEventListener('click', function swallow(event) {
      document.removeEventListener('click', swallow, true);
      if (performance.now() < until) {
        event.preventDefault();
        event.stopPropagation();
      }
    }, true);
  }

  function fullscreen() {
    if (document.fullscreenElement)
      document.exitFullscreen();
    else if (document.documentElement.requestFullscreen)
      document.documentElement.requestFullscreen();
  }

  // Away from the page, the film waits, as the player does when switched
  // away, and so does its sound.
  function onVisibility() {
    if (varoHooks.nextInstant)
      return;   // the tests' stepped clock
    varoClock.away(document.hidden);
    varoSound.away(document.hidden);
  }

  document.getElementById('play').addEventListener('click', play);
  document.getElementById('again').addEventListener('click', play);
  document.getElementById('stop').addEventListener('click', end);
  document.getElementById('fullscreen').addEventListener('click', fullscreen);
  if (!document.fullscreenEnabled)
    document.getElementById('fullscreen').hidden = true;
  document.addEventListener('keydown', onKey, true);
  document.addEventListener('pointerdown', onPointer);
  document.addEventListener('visibilitychange', onVisibility);


  return { setState: setState, play: play };
})();
