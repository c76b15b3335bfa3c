// What only the tests and benchmarks add to the page, run in it before its
// own scripts (browser.py loads it into every page it opens); the page
// itself never sets window.varoHooks. With these options in the address:
//   clock=steps  no display clock and no live sound: window.varoTest steps
//                the film (showAt) and renders its sound offline (renderSound)
//   measure      keeps the main thread's time of every animation frame, and
//                the display's instant of each frame and picture
// and window.varoState() in every page, for what the page did.
(function () {
  'use strict';
  var options = new URLSearchParams(location.search);
  var stepped = options.get('clock') === 'steps';
  var measuring = options.has('measure');
  var hooks = {};

  var frameTimes = [];         // main-thread milliseconds per animation frame
  var frameClock = [];         // [performance.now(), display instant in us] of each animation frame
  var picturesShown = [];      // [display instant, the picture's film time] in us, each picture
  var frameBegan = null;
  var heardCues = [];          // under the stepped clock: [cue number, film time in us]

  hooks.showingBegins = function () {
    frameTimes = [];
    frameClock = [];
    picturesShown = [];
    frameBegan = null;
    heardCues = [];
  };

  if (measuring) {
    hooks.frameBegins = function (now) {
      frameBegan = now;
    };
    hooks.frameEnds = function (now) {
      if (frameBegan !== null)
        frameTimes.push(now - frameBegan);
      frameBegan = null;
    };
    hooks.frame = function (now, instant) {
      frameClock.push([now, instant]);
    };
    hooks.picture = function (instant, fromUs) {
      picturesShown.push([instant, fromUs]);
    };
  }

  if (stepped) {
    // The instant the test gave and the film's request for the next one,
    // whichever comes first, and the test's wait.
    var givenInstant = null;
    var filmAsks = null;
    var stepDone = null;

    var finishStep = function () {
      if (stepDone) {
        var done = stepDone;
        stepDone = null;
        done();
      }
    };
    hooks.nextInstant = function () {
      finishStep();
      return new Promise(function (resolve) {
        if (givenInstant !== null) {
          var instant = givenInstant;
          givenInstant = null;
          resolve(instant);
        } else {
          filmAsks = resolve;
        }
      });
    };
    hooks.takeCue = function (cue, us) {
      heardCues.push([cue, us]);
    };
    // Esc or Stop: the film waits for the test; wake it to stop.
    hooks.stopping = function () {
      if (filmAsks) {
        var ask = filmAsks;
        filmAsks = null;
        ask(0);
      }
    };
    hooks.showingEnds = finishStep;

    window.varoTest = {
      // Resolves once the canvas shows film time `us` (or the showing has ended).
      showAt: function (us) {
        return new Promise(function (resolve) {
          if (window.varoShowing.state !== 'playing')
            return resolve();
          stepDone = resolve;
          if (filmAsks) {
            var ask = filmAsks;
            filmAsks = null;
            ask(us);
          } else {
            givenInstant = us;
          }
        });
      },
      // The sound of the cues given so far, rendered offline through the
      // page's own graph, and their moments.
      renderSound: function (seconds) {
        var sound = window.varoSound;
        var offline = new OfflineAudioContext(2, Math.ceil(seconds * VARO_MIX_RATE), VARO_MIX_RATE);
        var out = offline.createGain();
        out.connect(offline.destination);
        heardCues.forEach(function (c) {
          sound.startCue(offline, out, sound.buffers[c[0]], sound.cueTime(0, c[1]));
        });
        return offline.startRendering();
      },
      cueMoments: function () {
        return heardCues.map(function (c) { return c[1]; });
      },
    };
  }

  window.varoHooks = hooks;
  window.varoState = function () {
    // Nothing yet where varo.js never came (or did not run).
    var showing = window.varoShowing || { firstPictureAt: null };
    var sound = window.varoSound ? window.varoSound.report() : { soundJoins: [], cueSlack: [], cueSlackAt: [] };
    return { state: showing.state, clock: stepped ? 'steps' : 'page', sound: sound.sound,
             soundJoins: sound.soundJoins, audioRanAt: sound.soundJoins.length ? sound.soundJoins[0] : null,
             frameTimes: frameTimes, cueSlack: sound.cueSlack, cueSlackAt: sound.cueSlackAt, cueStarts: sound.cueStarts,
             frameClock: frameClock,
             playAt: showing.playAt, firstPictureAt: showing.firstPictureAt, clockStartedAt: showing.clockStartedAt,
             picturesShown: picturesShown, captionShown: showing.captionShown, filmStart: showing.filmStart };
  };
})();
