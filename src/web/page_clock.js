// The showing's clock, and what the page knows of the showing: the film
// computes ahead of the display, and each animation frame the page tells it
// the display's instant on the film's clock. The clock is the page's own:
// from Play on the picture follows performance time (less the time the page
// spent out of view) and never waits for the sound (page_sound.js), which
// follows it. Built into varo.js, ahead of emscripten's loader, with the
// page's other scripts: page_sound.js, page_pictures.js, page_controls.js,
// page_open.js.
//
// The tests and benchmarks add what only they need (their stepped clock,
// their measures) through window.varoHooks, which the page itself never
// sets.

'use strict';

// Once the showing's clock starts, the display begins this long before the
// film's first moment, on its first picture, so that the film starts this
// far ahead of it, and each cue is handed to Web Audio at least this long
// before its moment, less one animation frame; where the film computes
// faster than it plays, it runs further ahead (showing_in_page.cpp), for the
// stretches that cost more than real time on a slow machine.
var VARO_LOOKAHEAD_S = 0.25;
// One animation frame at the usual 60 Hz.
var VARO_FRAME_MS = 1000 / 60;

var varoHooks = window.varoHooks || {};

// The showing as the page's scripts share it.
var varoShowing = {
  state: 'loading',       // loading, ready, failed, playing, caption, ended
  // from=S in the address: a showing that starts S seconds into the film
  // (what comes before runs through at once, unseen), as the tests use it.
  startSeconds: Math.max(0, Number(new URLSearchParams(location.search).get('from')) || 0),
  playAt: null,           // performance.now() of the showing's Play
  filmStart: null,        // the page clock's time at film time 0, in seconds, from the clock's start
  lastInstant: 0,         // the display's latest instant, in us
  clockStartedAt: null,   // performance.now() of the frame that started the showing's clock
  firstPictureAt: null,   // performance.now() of the showing's first picture
  captionShown: null,     // performance.now() and the display's instant at the showing's end
  stopAsked: false,       // Esc or Stop during this showing
};

var varoClock = (function () {
  var showing = varoShowing;

  // The page's own clock: performance time, less the time the page spent
  // out of view, in seconds.
  var timeAway = 0;
  var awaySince = null;

  function pageTime(now) {
    return (now - timeAway) / 1000;
  }

  // Away from the page, the film waits, as the player does when switched away.
  function away(hidden) {
    var now = performance.now();
    if (hidden)
      awaySince = now;
    else if (awaySince !== null)
      timeAway += now - awaySince;
    if (!hidden)
      awaySince = null;
  }

  function begin() {
    showing.filmStart = null;
    showing.lastInstant = 0;
    showing.clockStartedAt = null;
  }

  // The display's instant at animation frame time `now`: the showing's clock
  // starts at the first frame that the film no longer `holds` it at (while it
  // computes the title's reveal ahead), the film's first moment (`from`) then
  // VARO_LOOKAHEAD_S ahead; until then the display stays on the first picture.
  function displayInstantUs(now, holding) {
    varoSound.follow(performance.now());
    if (showing.filmStart === null) {
      if (holding)
        return showing.lastInstant;
      showing.filmStart = pageTime(now) + VARO_LOOKAHEAD_S - showing.startSeconds;
      showing.clockStartedAt = now;
      varoSound.schedule();
    }
    showing.lastInstant = Math.max(showing.lastInstant, Math.floor((pageTime(now) - showing.filmStart) * 1e6));
    if (varoHooks.frame)
      varoHooks.frame(now, showing.lastInstant);
    return showing.lastInstant;
  }

  // The display's next instant, after the next animation frame (its clock
  // held, not started, while `holding`), for the film, which waits for it.
  function nextInstant(holding) {
    if (varoHooks.frameEnds)
      varoHooks.frameEnds(performance.now());
    if (varoHooks.nextInstant)
      return varoHooks.nextInstant(holding);
    return new Promise(function (resolve) {
      requestAnimationFrame(function (frameTime) {
        var began = performance.now();
        if (varoHooks.frameBegins)
          varoHooks.frameBegins(began);
        // After a long task (a showing from=S runs through to S in one) the
        // first frame's time can be from before it: no older than a frame.
        resolve(displayInstantUs(Math.max(frameTime, began - VARO_FRAME_MS), holding));
      });
    });
  }

  return { pageTime: pageTime, away: away, begin: begin, nextInstant: nextInstant };
})();
