// The showing's sound: the film's cues, mixed by the film's own code before
// Play is offered, in Web Audio. The sound follows the picture: once the
// AudioContext's clock moves, the page measures where it stands against the
// page's clock (page_clock.js) and schedules each cue on it at its moment;
// a cue whose moment has passed meanwhile is heard from where it has got
// to. An output that stops moving (a device gone, a sink suspended) has its
// sound taken off, and the sound joins again when it moves. Where Web Audio
// never runs at all, a note says the film plays on silently.

'use strict';

var VARO_SILENT_TEXT = 'No sound here: the film plays on silently.';
var VARO_MIX_RATE = 44100;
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
// Firefox answers outputLatency, and getOutputTimestamp() (which it makes of
// currentTime less that latency), by asking the sound server there and then,
// its audio graph locked meanwhile; under PulseAudio that can deadlock the
// graph and freeze the tab for good, most often as the sound starts. Its
// stamp tells nothing currentTime does not, so there the clock is currentTime.
var VARO_STAMP_LOCKS_SOUND = /\bFirefox\//.test(navigator.userAgent);

var varoSound = (function () {
  var showing = varoShowing;
  var page = document.body;

  var audio = null;            // the AudioContext, made by the first Play
  var showingOut = null;       // every cue of the showing goes through this node
  var cueBuffers = [];         // one AudioBuffer per different cue, by number
  var cues = [];               // the showing's cues: {cue, us, source, when, done, slack, starts}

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
  // leaving the device with a moment of the performance clock; one older
  // than a few buffers, or from before the output ran (just after a resume),
  // tells nothing yet. Where there is no stamp to ask for, the context's time
  // is where its rendering has got to, heard after the output's latency
  // (unknown in Firefox).
  function offsetSeen(now) {
    if (VARO_STAMP_LOCKS_SOUND || !audio.getOutputTimestamp) {
      var lag = VARO_STAMP_LOCKS_SOUND ? 0 : (audio.baseLatency || 0) + (audio.outputLatency || 0);
      return varoClock.pageTime(now) - audio.currentTime + lag;
    }
    var stamp = audio.getOutputTimestamp();
    if (stamp.performanceTime > 0 && stamp.contextTime > 0 && now - stamp.performanceTime <= 100)
      return varoClock.pageTime(stamp.performanceTime) - stamp.contextTime;
    return null;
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
      var offset = offsetSeen(now);
      moves = offset === null ? 0 : moves + 1;   // a frame with nothing to go by
      if (offset !== null && sound)
        sound.seen.push([now, offset]);
      else if (offset !== null && moves >= VARO_MOVES_TO_JOIN)
        join(now, offset);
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
    } else if (soundState === 'waiting' && soundJoins.length === 0 && now - showing.playAt > VARO_SILENT_AFTER_MS) {
      sayNoSound();
    }
  }

  function join(now, offset) {
    sound = { seen: [[now, offset]], offset: offset };
    soundJoins.push(now - showing.playAt);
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
    if (varoHooks.takeCue)
      varoHooks.takeCue(cue, us);
    else
      cues.push({ cue: cue, us: us, source: null, when: 0, done: false, slack: null, starts: [] });
    scheduleCues();
  }

  // The cues due within VARO_SCHEDULE_AHEAD_S, on the sound's clock once it
  // has joined, and those scheduled but not started again where the clocks
  // have moved apart: one whose moment has passed is heard from where it
  // has got to, as the library's mixer would have it on a device that
  // started late, unless too little is left of it to hear.
  function scheduleCues() {
    if (!sound || showing.filmStart === null)
      return;
    var now = audio.currentTime;
    cues.forEach(function (c) {
      if (c.done)
        return;
      var when = cueTime(showing.filmStart + VARO_SOUND_LEAD_S, c.us) - sound.offset;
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
      // Too little left to hear, as far as the clocks tell now.
      if (now - when > buffer.duration - VARO_LEAST_LEFT_S)
        return;
      c.source = startCue(audio, showingOut, buffer, when);
      c.when = when;
      c.starts.push([when, now]);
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

  // A new showing, its sound asked for at once (Play is the click that
  // lets a browser start it), unless the tests' stepped clock takes it.
  function begin(withSound) {
    delete page.dataset.sound;
    document.getElementById('sound-note').hidden = true;
    cues = [];
    sound = null;
    audioLast = -1;
    moves = 0;
    soundState = 'waiting';
    soundJoins = [];
    if (withSound)
      startAudio();
  }

  // A browser that would not start the sound at Play may at a later click
  // or key of the showing.
  function askAgain() {
    if (showing.state === 'playing' && soundState !== 'on' && !varoHooks.takeCue)
      startAudio();
  }

  // Out of view the context is suspended, and its clock stands meanwhile:
  // the sound joins again once it moves.
  function away(hidden) {
    if (!audio)
      return;
    if (hidden) {
      takeSoundOff();
      audio.suspend().catch(function () {});
    } else {
      audioLast = -1;
      audio.resume().catch(function () {});
    }
  }

  // What the tests and benchmarks read of the sound.
  function report() {
    var scheduled = cues.filter(function (c) { return c.slack !== null; });
    return { sound: soundState, soundJoins: soundJoins,
             cueSlack: scheduled.map(function (c) { return c.slack; }),
             cueSlackAt: scheduled.map(function (c) { return c.us; }),
             // each cue's starts: [when, the context's time then], on the context's clock
             cueStarts: scheduled.map(function (c) { return c.starts; }) };
  }

  return { beginCue: beginCue, cuePiece: cuePiece, playCue: playCue, follow: followSound, schedule: scheduleCues,
           begin: begin, askAgain: askAgain, away: away, silence: silence, report: report,
           // for the tests' offline rendering of a stepped showing's sound
           buffers: cueBuffers, startCue: startCue, cueTime: cueTime };
})();
