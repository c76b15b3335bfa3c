// The page around the film: loading data.varo, the Play button, the clock,
// the canvas, Web Audio, the keys and the end. Built into varo.js ahead of
// emscripten's loader, so `Module` here is the module that loader fills in.
//
// The film's clock is the page's own: from Play on the picture follows
// performance time (less the time the page spent out of view) and never
// waits for the sound. The sound follows the picture: once the
// AudioContext's clock moves, the page measures where it stands against the
// page's clock and schedules each cue on it at its moment; a cue whose
// moment has passed meanwhile is heard from where it has got to. An output
// that stops moving (a device gone, a sink suspended) has its sound taken
// off, and the sound joins again when it moves. Where Web Audio never runs
// at all, a note says the film plays on silently.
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
// faster than it plays, it runs further ahead (showing_in_page.cpp), for the
// stretches that cost more than real time on a slow machine.
var VARO_LOOKAHEAD_S = 0.25;
// Sound is scheduled this far behind the display's instant: the picture
// drawn in an animation frame reaches the screen about a frame later.
var VARO_SOUND_LEAD_S = 0.017;
// The sound's clock counts as moving once it has moved in this many
// animation frames in a row: a stream that is still opening can move once
// and then stand for seconds.
var VARO_MOVES_TO_JOIN = 3;
// A clock that stands this long has stopped: a device gone, a sink
// suspended. Its cues are taken off, to join again when it moves. A running
// output moves at every buffer it plays, tens of milliseconds apart.
var VARO_STANDS_MS = 250;
// Where it stands against the page's clock is the middle of what the
// animation frames of this last stretch saw: currentTime moves a buffer at
// a time, and a browser on a busy machine renders a burst of them ahead now
// and then.
var VARO_OFFSET_SPAN_MS = 300;
// Cues are scheduled on the sound's clock this long before their moment,
// more than the longest wait between two animation frames on a busy
// machine, and no longer: a clock that stands a while shifts every cue
// scheduled on it.
var VARO_SCHEDULE_AHEAD_S = 1;
// A cue scheduled and not yet started is scheduled again where the clocks
// have moved apart by more than this since (a stream that stood a while).
var VARO_RESCHEDULE_S = 0.015;
// A cue whose moment has passed is heard from where it has got to, unless
// less than this is left of it.
var VARO_LEAST_LEFT_S = 0.005;
// A showing whose sound has not moved this long after Play says it plays
// silently (real outputs take up to two seconds or so to start).
var VARO_SILENT_AFTER_MS = 3000;
// One animation frame at the usual 60 Hz.
var VARO_FRAME_MS = 1000 / 60;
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
  var cues = [];               // the showing's cues: {cue, us, source, when, done, slack}
  var clock = 'page';          // what the showing is timed by: page, or steps (the tests' own)
  var filmStart = null;        // the page clock's time at film time 0, in seconds, from the first frame
  var cueBuffers = [];         // one AudioBuffer per different cue, by number
  var heardCues = [];          // under the stepped clock: [cue number, film time in us]
  var state = 'loading';       // loading, ready, failed, playing, caption, ended
  var stopAsked = false;       // Esc or Stop during this showing
  var frameTimes = [];         // main-thread milliseconds per animation frame (measure)
  var frameClock = [];         // [performance.now(), display instant in us] of each animation frame (measure)
  var playAt = null;           // performance.now() of the showing's Play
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

  // The page's own clock: performance time, less the time the page spent
  // out of view, in seconds.
  var timeAway = 0;
  var awaySince = null;

  function pageTime(now) {
    return (now - timeAway) / 1000;
  }

  // ---- The sound's clock ---------------------------------------------------

  // Where the AudioContext's clock stands against the page's: `offset`, the
  // page time at which a moment of the context's time is heard, less that
  // moment, while the sound has joined the showing; null while it has not.
  var sound = null;
  var audioLast = -1;          // the context's time at the last animation frame
  var audioMovedAt = null;     // performance.now() of the last frame that found it moved
  var moves = 0;               // animation frames in a row that found it moved
  var soundState = 'waiting';  // waiting (not joined yet), on, off (the note is up)
  var soundJoins = [];         // milliseconds from Play to each time the sound joined

  // The page time at which the context's time heard now is heard, less that
  // time, as this frame sees it. Chromium's output timestamp pairs the sound
  // leaving the device with a moment of the performance clock; elsewhere,
  // or with a stamp older than a few buffers (just after a resume), the
  // context's time is where its rendering has got to, heard after the
  // output's latency (unknown in Firefox).
  function offsetSeen(now) {
    var stamp = !VARO_STAMP_LOCKS_SOUND && audio.getOutputTimestamp ? audio.getOutputTimestamp() : null;
    if (stamp && stamp.performanceTime > 0 && stamp.contextTime > 0 && now - stamp.performanceTime <= 100)
      return pageTime(stamp.performanceTime) - stamp.contextTime;
    var lag = VARO_STAMP_LOCKS_SOUND ? 0 : (audio.baseLatency || 0) + (audio.outputLatency || 0);
    return pageTime(now) - audio.currentTime + lag;
  }

  // Once an animation frame: whether the sound's clock moves, and where it
  // stands. The sound joins once it moves, and is taken off once it stands.
  function followSound(now) {
    if (!audio || !showingOut)
      return;
    var at = audio.state === 'running' ? audio.currentTime : -1;
    var moved = at >= 0 && audioLast >= 0 && at > audioLast;
    audioLast = at;
    if (moved) {
      audioMovedAt = now;
      moves += 1;
      if (sound)
        sound.seen.push([now, offsetSeen(now)]);
      else if (moves >= VARO_MOVES_TO_JOIN)
        join(now);
    } else {
      moves = 0;
      if (sound && now - audioMovedAt > VARO_STANDS_MS)
        takeSoundOff();
    }
    if (sound) {
      while (sound.seen.length > 1 && now - sound.seen[0][0] > VARO_OFFSET_SPAN_MS)
        sound.seen.shift();
      var seen = sound.seen.map(function (s) { return s[1]; }).sort(function (a, b) { return a - b; });
      sound.offset = seen[seen.length >> 1];
      scheduleCues();
    } else if (soundState === 'waiting' && soundJoins.length === 0 && now - playAt > VARO_SILENT_AFTER_MS) {
      sayNoSound();
    }
  }

  function join(now) {
    sound = { seen: [[now, offsetSeen(now)]], offset: 0 };
    soundJoins.push(now - playAt);
    if (soundState === 'off') {
      delete page.dataset.sound;
      document.getElementById('sound-note').hidden = true;
    }
    soundState = 'on';
  }

  // The output stopped: what it was to play is stopped too, and scheduled
  // again, from where the film has got to, once it moves.
  function takeSoundOff() {
    sound = null;
    moves = 0;
    cues.forEach(function (c) {
      stopSource(c.source);
      c.source = null;
    });
  }

  // The film plays on silently, and says so beside the picture.
  function sayNoSound() {
    soundState = 'off';
    page.dataset.sound = 'off';
    var note = document.getElementById('sound-note');
    note.textContent = VARO_SILENT_TEXT;
    note.hidden = false;
  }

  var lastInstant = 0;

  // The display's instant at animation frame time `now`: the showing's clock
  // starts at the first frame that the film no longer `holds` it at (while it
  // computes the title's reveal ahead), the film's first moment (`from`) then
  // VARO_LOOKAHEAD_S ahead; until then the display stays on the first picture.
  function displayInstantUs(now, holding) {
    followSound(performance.now());
    if (filmStart === null) {
      if (holding)
        return lastInstant;
      filmStart = pageTime(now) + VARO_LOOKAHEAD_S - startSeconds;
      clockStartedAt = now;
      scheduleCues();
    }
    lastInstant = Math.max(lastInstant, Math.floor((pageTime(now) - filmStart) * 1e6));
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
    // On the context's own sample grid: Chromium plays a cue that starts
    // between two samples through an interpolation, which is not the sound
    // the library mixed.
    when = Math.round(when * context.sampleRate) / context.sampleRate;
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

  // A cue the film gives, for its moment `us` of film time.
  function playCue(cue, us) {
    if (stepped)
      heardCues.push([cue, us]);
    else
      cues.push({ cue: cue, us: us, source: null, when: 0, done: false, slack: null });
    scheduleCues();
  }

  // The cues due within VARO_SCHEDULE_AHEAD_S, on the sound's clock once it
  // has joined, and those scheduled but not started again where the clocks
  // have moved apart: one whose moment has passed is heard from where it
  // has got to, as the library's mixer would have it on a device that
  // started late, unless too little is left of it to hear.
  function scheduleCues() {
    if (!sound || filmStart === null)
      return;
    var now = audio.currentTime;
    cues.forEach(function (c) {
      if (c.done)
        return;
      var when = cueTime(filmStart + VARO_SOUND_LEAD_S, c.us) - sound.offset;
      if (c.source) {
        if (c.when <= now || Math.abs(when - c.when) <= VARO_RESCHEDULE_S)
          return;
        stopSource(c.source);
        c.source = null;
      }
      if (when - now > VARO_SCHEDULE_AHEAD_S)
        return;
      var buffer = cueBuffers[c.cue];
      if (c.slack === null)
        c.slack = when - now;
      if (now - when > buffer.duration - VARO_LEAST_LEFT_S) {
        c.done = true;
      } else {
        c.source = startCue(audio, showingOut, buffer, when);
        c.when = when;
      }
    });
  }

  function stopSource(source) {
    try {
      if (source)
        source.stop();
    } catch (e) {
      // never started: nothing to stop
    }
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
    cues.forEach(function (c) {
      stopSource(c.source);
      c.source = null;
      c.done = true;
    });
    sound = null;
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

  // The showing's AudioContext, asked to run: made at the first Play, and
  // asked again at each click or key of the showing, as a browser's policy
  // may want. Where it cannot even be made the showing starts silent, and
  // the next click tries again. A context that never runs is found by its
  // standing clock, not here.
  function startAudio() {
    try {
      if (!audio)
        audio = new AudioContext({ sampleRate: VARO_MIX_RATE });
      if (audio.state !== 'running')
        audio.resume().catch(function () {});
      if (!showingOut) {
        showingOut = audio.createGain();
        showingOut.connect(audio.destination);
      }
    } catch (e) {
      if (soundState !== 'off')
        sayNoSound();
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
    cues = [];
    sound = null;
    audioLast = -1;
    moves = 0;
    soundState = 'waiting';
    soundJoins = [];
    clock = stepped ? 'steps' : 'page';
    if (!stepped)
      startAudio();
    heardCues = [];
    picturesShown = [];
    frameClock = [];
    firstPictureAt = null;
    clockStartedAt = null;
    stopAsked = false;
    setState('playing');
    Module.ccall('web_play', 'number', ['number', 'number', 'number', 'number'],
                 [seed(), Module._web_default_frame_cost_us(), startSeconds * 1e6, stepped ? 1 : 0],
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
    askForSound();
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

  // A browser that would not start the sound at Play may at a later click
  // or key of the showing.
  function askForSound() {
    if (state === 'playing' && !stepped && soundState !== 'on')
      startAudio();
  }

  function onPointer(event) {
    askForSound();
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
    // Its clock stands meanwhile: the sound joins again once it moves.
    if (document.hidden) {
      takeSoundOff();
      audio.suspend().catch(function () {});
    } else {
      audioLast = -1;
      audio.resume().catch(function () {});
    }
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
    var scheduled = cues.filter(function (c) { return c.slack !== null; });
    return { state: state, clock: clock, sound: soundState, soundJoins: soundJoins,
             audioRanAt: soundJoins.length ? soundJoins[0] : null, frameTimes: frameTimes,
             cueSlack: scheduled.map(function (c) { return c.slack; }),
             cueSlackAt: scheduled.map(function (c) { return c.us; }), frameClock: frameClock, playAt: playAt,
             firstPictureAt: firstPictureAt, clockStartedAt: clockStartedAt, picturesShown: picturesShown,
             captionShown: captionShown, filmStart: filmStart };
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
