// The page around the film: loading data.varo, the Play button, the clock,
// the canvas, Web Audio, the keys and the end. Built into varo.js ahead of
// emscripten's loader, so `Module` here is the module that loader fills in.
//
// The film's clock is the audio clock: the display's instant is how far the
// AudioContext has played since the showing began, so the picture can never
// drift from the sound. Where Web Audio does not run (no sound device, a
// browser's policy, a context left suspended), or stops running during the
// film, the page's own clock takes over and the film goes on silently.
// Test-only options in the address:
//   seed=N       the random motion of `varo-capture --seed N`
//   clock=steps  no display clock and no live sound: window.varoTest steps
//                the film (showAt) and renders its sound offline (renderSound)
//   from=S       a real-time showing starts S seconds into the film
//   measure      keeps the main thread's time of every animation frame

'use strict';

var VARO_FAILURE_TEXT = 'Error loading VARO TESSIK data!';
var VARO_SILENT_TEXT = 'No sound here: the film plays on silently.';
var VARO_MIX_RATE = 44100;
// Once the showing's clock starts, the display begins this long before the
// film's first moment, on its first picture, so that the film starts this
// far ahead of it, and each cue is handed to Web Audio at least this long
// before its moment, less one animation frame; where the film computes
// faster than it plays, it runs further ahead (web_stage.cpp), for the
// stretches that cost more than real time on a slow machine.
var VARO_LOOKAHEAD_S = 0.25;
// Sound is scheduled this far behind the display's instant: the picture
// drawn in an animation frame reaches the screen about a frame later.
var VARO_SOUND_LEAD_S = 0.017;
// A clock that has not moved for this long while the page is in view, after
// Play or during the film, is taken for sound that does not run.
var VARO_SILENT_AFTER_MS = 1000;
// One animation frame at the usual 60 Hz.
var VARO_FRAME_MS = 1000 / 60;
// How long the note that the film plays silently stays up.
var VARO_NOTE_MS = 5000;
// Firefox answers outputLatency, and getOutputTimestamp() (which it makes of
// currentTime less that latency), by asking the sound server there and then,
// its audio graph locked meanwhile; under PulseAudio that can deadlock the
// graph and freeze the tab for good, most often as the sound starts. Its
// stamp tells nothing currentTime does not, so there the clock is currentTime.
var VARO_STAMP_LOCKS_SOUND = /\bFirefox\//.test(navigator.userAgent);

Module.varoPage = (function () {
  var options = new URLSearchParams(location.search);
  var stepped = options.get('clock') === 'steps';
  var startSeconds = Math.max(0, Number(options.get('from')) || 0);
  var measuring = options.has('measure');

  var canvas = document.getElementById('film');
  var context2d = canvas.getContext('2d', { alpha: false });
  var page = document.body;

  var audio = null;            // the AudioContext, made by the first Play
  var showingOut = null;       // every cue of the showing goes through this node
  var playing = [];            // the showing's sources, stopped with it
  var clock = 'audio';         // what the showing is timed by: audio, page (silent) or steps
  var filmStart = null;        // the clock's time at film time 0, in seconds, from the first frame
  var cueBuffers = [];         // one AudioBuffer per different cue, by number
  var heardCues = [];          // under the stepped clock: [cue number, film time in us]
  var state = 'loading';       // loading, ready, failed, playing, caption, ended
  var stopAsked = false;       // Esc or Stop during this showing
  var frameTimes = [];         // main-thread milliseconds per animation frame (measure)
  var cueSlack = [];           // seconds between scheduling each cue and its start (measure)
  var cueSlackAt = [];         // the film time of each of those cues, in us (measure)
  var frameClock = [];         // [performance.now(), display instant in us] of each animation frame (measure)
  var playAt = null;           // performance.now() of the showing's Play
  var cuesBeforeClock = [];    // [cue number, film time in us] given before the first frame
  var picturesShown = [];      // [display instant, the picture's film time] in us, each picture (measure)
  var frameBegan = null;
  var firstPictureAt = null;   // performance.now() of the showing's first picture
  var clockStartedAt = null;   // performance.now() of the frame that started the showing's clock
  var captionShown = null;     // performance.now() and the display's instant at the showing's end

  // Under the stepped clock: the instant the test gave and the film's request
  // for the next one, whichever comes first, and the test's wait.
  var givenInstant = null;
  var filmAsks = null;
  var stepDone = null;

  function setState(next) {
    state = next;
    varoUi.setState(next);
  }

  // ---- Time ----------------------------------------------------------------

  // Where the AudioContext has got to in its rendering at performance time
  // `now`. Its currentTime moves in steps of the device's buffer, up to tens
  // of milliseconds; the output timestamp pairs the sound leaving the
  // device with a moment of the performance clock, so the render time can
  // be told in between: that time plus how far the device lags behind. A
  // context that is not running, or a stamp older than a few buffers (just
  // after a resume), gives currentTime, which then stands still or is fresh.
  function audioTime(now) {
    var stamp = audio.state === 'running' && audio.getOutputTimestamp && !VARO_STAMP_LOCKS_SOUND ?
      audio.getOutputTimestamp() : null;
    if (!stamp || !(stamp.performanceTime > 0) || now - stamp.performanceTime > 100)
      return audio.currentTime;
    var lag = (audio.baseLatency || 0) + (audio.outputLatency || 0);
    return stamp.contextTime + (now - stamp.performanceTime) / 1000 + lag;
  }

  // The page's own clock, for a silent showing: performance time, less the
  // time the page spent out of view.
  var timeAway = 0;
  var awaySince = null;

  function pageTime(now) {
    return (now - timeAway) / 1000;
  }

  function clockTime(now) {
    return clock === 'audio' ? audioTime(now) : pageTime(now);
  }

  // Whether the sound's clock is still, and has been for a while, while the
  // page is in view: after Play, Web Audio gets that long to start running.
  var audioSeen = -1;
  var audioSeenAt = 0;
  var noteTimer = null;
  var audioRanAt = null;       // milliseconds from Play to the first frame that found Web Audio running

  function audioStands(now) {
    var at = audio.state === 'running' ? audio.currentTime : -1;
    if (at !== audioSeen || document.hidden) {
      if (at >= 0 && audioSeen < 0 && audioRanAt === null)
        audioRanAt = now - playAt;
      audioSeen = at;
      audioSeenAt = now;
    }
    return now - audioSeenAt > VARO_SILENT_AFTER_MS;
  }

  // The rest of the showing on the page's clock, from the instant the display
  // has reached, without sound and with a note saying so.
  function goSilent(now) {
    clock = 'page';
    if (filmStart !== null)
      filmStart = pageTime(now) - lastInstant / 1e6;
    silence();
    page.dataset.sound = 'off';
    var note = document.getElementById('sound-note');
    note.textContent = VARO_SILENT_TEXT;
    note.hidden = false;
    clearTimeout(noteTimer);
    noteTimer = setTimeout(function () {
      note.hidden = true;
    }, VARO_NOTE_MS);
  }

  var lastInstant = 0;

  // The display's instant at animation frame time `now`: the showing's clock
  // starts at the first frame that the film no longer `holds` it at (while it
  // computes the title's reveal ahead), the film's first moment (`from`) then
  // VARO_LOOKAHEAD_S ahead; until then the display stays on the first picture.
  function displayInstantUs(now, holding) {
    if (filmStart === null) {
      // Web Audio's time to start counts from the clock's start.
      audioSeenAt = now;
      if (holding)
        return lastInstant;
      filmStart = clockTime(now) + VARO_LOOKAHEAD_S - startSeconds;
      clockStartedAt = now;
      cuesBeforeClock.splice(0).forEach(function (c) {
        playCue(c[0], c[1]);
      });
    }
    if (clock === 'audio' && audioStands(now))
      goSilent(now);
    lastInstant = Math.max(lastInstant, Math.floor((clockTime(now) - filmStart) * 1e6));
    if (measuring)
      frameClock.push([now, lastInstant]);
    return lastInstant;
  }

  function nextInstant(holding) {
    if (frameBegan !== null && measuring)
      frameTimes.push(performance.now() - frameBegan);
    frameBegan = null;
    if (stepped) {
      if (stepDone) {
        var done = stepDone;
        stepDone = null;
        done();
      }
      return new Promise(function (resolve) {
        if (givenInstant !== null) {
          var instant = givenInstant;
          givenInstant = null;
          resolve(instant);
        } else {
          filmAsks = resolve;
        }
      });
    }
    return new Promise(function (resolve) {
      requestAnimationFrame(function (frameTime) {
        frameBegan = performance.now();
        // After a long task (a showing from=S runs through to S in one) the
        // first frame's time can be from before it: no older than a frame.
        resolve(displayInstantUs(Math.max(frameTime, frameBegan - VARO_FRAME_MS), holding));
      });
    });
  }

  // ---- Picture -------------------------------------------------------------

  // The picture that holds from film time `fromUs`, for the display's latest
  // instant: its rows [fromRow, toRow), where the rest is on the canvas already.
  function showPicture(pixels, width, height, fromRow, toRow, fromUs) {
    var bytes = new Uint8ClampedArray(HEAPU8.buffer, pixels, width * height * 4);
    if (toRow > fromRow)
      context2d.putImageData(new ImageData(bytes, width, height), 0, 0, 0, fromRow, width, toRow - fromRow);
    if (firstPictureAt === null && state === 'playing')   // not the poster
      firstPictureAt = performance.now();
    if (measuring)
      picturesShown.push([lastInstant, fromUs]);
  }

  // ---- Sound ---------------------------------------------------------------

  // A cue of `frames` sample frames at the library's mixing rate, whose
  // pieces follow: `count` frames from frame `at`, `left` and `right` each
  // pointing at `count` floats.
  function beginCue(cue, frames) {
    cueBuffers[cue] = new AudioBuffer({ numberOfChannels: 2, length: frames, sampleRate: VARO_MIX_RATE });
  }

  function cuePiece(cue, at, left, right, count) {
    cueBuffers[cue].copyToChannel(HEAPF32.subarray(left >> 2, (left >> 2) + count), 0, at);
    cueBuffers[cue].copyToChannel(HEAPF32.subarray(right >> 2, (right >> 2) + count), 1, at);
  }

  // Starts `buffer` at `when` on `context`'s clock, through `out`; one that
  // should have started already is heard from where it has got to.
  function startCue(context, out, buffer, when) {
    var late = context.currentTime - when;
    if (late >= buffer.duration)
      return null;
    var source = context.createBufferSource();
    source.buffer = buffer;
    source.connect(out);
    if (late > 0)
      source.start(0, late);
    else
      source.start(when);
    return source;
  }

  // The moment of film time `us` on a clock where the film starts at
  // `start`, on the mixing rate's sample grid, as the capture's track has it.
  function cueTime(start, us) {
    return start + Math.round(us * VARO_MIX_RATE / 1e6) / VARO_MIX_RATE;
  }

  function playCue(cue, us) {
    if (stepped) {
      heardCues.push([cue, us]);
      return;
    }
    if (clock !== 'audio')
      return;
    if (filmStart === null) {
      // Given before the showing's first frame starts its clock.
      cuesBeforeClock.push([cue, us]);
      return;
    }
    var when = cueTime(filmStart + VARO_SOUND_LEAD_S, us);
    if (measuring) {
      cueSlack.push(when - audio.currentTime);
      cueSlackAt.push(us);
    }
    var source = startCue(audio, showingOut, cueBuffers[cue], when);
    if (source)
      playing.push(source);
  }

  // The stepped showing's cues through the same graph, offline.
  function renderSound(seconds) {
    var offline = new OfflineAudioContext(2, Math.ceil(seconds * VARO_MIX_RATE), VARO_MIX_RATE);
    var out = offline.createGain();
    out.connect(offline.destination);
    heardCues.forEach(function (c) {
      startCue(offline, out, cueBuffers[c[0]], cueTime(0, c[1]));
    });
    return offline.startRendering();
  }

  function silence() {
    playing.forEach(function (s) {
      try {
        s.stop();
      } catch (e) {
        // never started: nothing to stop
      }
    });
    playing = [];
    if (showingOut)
      showingOut.disconnect();
    showingOut = null;
  }

  // ---- The showing ---------------------------------------------------------

  function seed() {
    var given = options.get('seed');
    // As the player: the time in seconds, unless the address fixes it.
    return given !== null ? Number(given) >>> 0 : Math.floor(Date.now() / 1000) >>> 0;
  }

  // The showing's AudioContext, running or about to: null where Web Audio
  // cannot even be set up, and the showing is silent from the start.
  function startAudio() {
    try {
      if (!audio)
        audio = new AudioContext({ sampleRate: VARO_MIX_RATE });
      // A context that never runs is found by its standing clock, not here.
      audio.resume().catch(function () {});
      showingOut = audio.createGain();
      showingOut.connect(audio.destination);
      return true;
    } catch (e) {
      return false;
    }
  }

  function play() {
    if (state !== 'ready' && state !== 'ended')
      return;
    playAt = performance.now();
    filmStart = null;
    lastInstant = 0;
    delete page.dataset.sound;
    document.getElementById('sound-note').hidden = true;
    if (stepped) {
      clock = 'steps';
    } else {
      clock = 'audio';
      audioSeen = -1;
      audioSeenAt = playAt;
      audioRanAt = null;
      if (!startAudio())
        goSilent(playAt);
    }
    heardCues = [];
    cuesBeforeClock = [];
    picturesShown = [];
    cueSlack = [];
    cueSlackAt = [];
    frameClock = [];
    firstPictureAt = null;
    clockStartedAt = null;
    stopAsked = false;
    setState('playing');
    Module.ccall('web_play', 'number', ['number', 'number', 'number'],
                 [seed(), Module._web_default_frame_cost_us(), startSeconds * 1e6],
                 { async: true })
      .then(function (stopped) {
        frameBegan = null;
        if (stepDone) {
          stepDone();
          stepDone = null;
        }
        setState(stopped || stopAsked ? 'ended' : 'caption');
        captionShown = [performance.now(), lastInstant];
      });
  }

  // Esc, Stop, or a key, click or tap at the caption. The sound stops at
  // once; the film, inside its showing, stops at its next animation frame.
  function end() {
    if (state === 'playing') {
      stopAsked = true;
      Module._web_stop();
      if (filmAsks) {
        // Under the stepped clock the film waits for the test: wake it to stop.
        var ask = filmAsks;
        filmAsks = null;
        ask(0);
      }
    } else if (state === 'caption') {
      setState('ended');
    }
    silence();
  }

  // ---- Keys and controls ---------------------------------------------------

  function onKey(event) {
    if (event.ctrlKey || event.altKey || event.metaKey)
      return;   // the browser's own shortcuts
    if (event.key === 'Tab' || (onButton(event) && state !== 'caption'))
      return;   // the controls stay within the keyboard's reach
    if (state === 'playing') {
      if (event.key === 'Escape')
        end();
      else if (!/^F\d+$/.test(event.key))
        event.preventDefault();   // no other key does anything while the film plays
    } else if (state === 'caption') {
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
    if (state === 'caption' && !event.target.closest('button')) {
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

  // Away from the page, the film waits, as the player does when switched away.
  function onVisibility() {
    if (stepped)
      return;
    var now = performance.now();
    if (document.hidden)
      awaySince = now;
    else if (awaySince !== null)
      timeAway += now - awaySince;
    if (!document.hidden)
      awaySince = null;
    if (!audio)
      return;
    // Web Audio gets its time to run again.
    audioSeenAt = now;
    if (document.hidden)
      audio.suspend().catch(function () {});
    else
      audio.resume().catch(function () {});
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

  // ---- Loading -------------------------------------------------------------

  // The player's own words for a datafile it cannot play, and what failed.
  function fail(reason) {
    state = 'failed';
    varoUi.fail(VARO_FAILURE_TEXT, reason);
  }

  // data.varo was asked for with the page (page_loading.js), while the
  // WebAssembly came in.
  function load() {
    varoLoading.datafile.then(function (got) {
      if (!got.bytes)
        return fail(got.reason);
      FS.writeFile('data.varo', new Uint8Array(got.bytes));
      // Each step a task of its own, this one after the script's start.
      new Promise(function (next) { setTimeout(next, 0); }).then(function () {
        return Module.ccall('web_open', 'number', [], [], { async: true });
      }).then(function (opened) {
        if (!opened)
          return fail('data.varo is damaged, or is not this film\'s datafile: the player\'s check refused it.');
        Module._web_show_poster();
        setTimeout(mixCues, 0);
      });
    });
  }

  // The film's cues, mixed a slice a task before Play is offered: a cue
  // mixed once the showing has begun would hold up its frames, and the cues
  // after it would reach Web Audio late.
  function mixCues() {
    if (Module._web_mix_cues())
      setState('ready');
    else
      setTimeout(mixCues, 0);
  }

  if (stepped) {
    window.varoTest = {
      // Resolves once the canvas shows film time `us` (or the showing has ended).
      showAt: function (us) {
        return new Promise(function (resolve) {
          if (state !== 'playing')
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
      // The sound of the cues given so far, rendered offline, and their moments.
      renderSound: renderSound,
      cueMoments: function () {
        return heardCues.map(function (c) { return c[1]; });
      },
    };
  }
  window.varoState = function () {
    return { state: state, clock: clock, audioRanAt: audioRanAt, frameTimes: frameTimes, cueSlack: cueSlack,
             cueSlackAt: cueSlackAt, frameClock: frameClock, playAt: playAt,
             firstPictureAt: firstPictureAt, clockStartedAt: clockStartedAt, picturesShown: picturesShown, captionShown: captionShown };
  };

  return {
    nextInstant: nextInstant,
    showPicture: showPicture,
    beginCue: beginCue,
    cuePiece: cuePiece,
    playCue: playCue,
    load: load,
    play: play,
  };
})();

Module.onRuntimeInitialized = Module.varoPage.load;
// The script or the WebAssembly could not be loaded or run: say so, in the
// page as in its console, rather than wait on a dead film.
Module.onAbort = function (what) {
  varoUi.fail('The film cannot play here.', 'Its program (varo.wasm) stopped: ' + what);
};
