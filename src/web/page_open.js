// Opening the film once varo.js has started: data.varo, which came in
// beside the WebAssembly (page_loading.js), goes into the module's file
// system, the player's own check and the library's load open it in slices,
// the poster goes up, and the cues are mixed before Play is offered. The
// film's code reaches the page's scripts through Module.varoPage.

'use strict';

var VARO_FAILURE_TEXT = 'Error loading VARO TESSIK data!';

Module.varoPage = (function () {
  // The player's own words for a datafile it cannot play, and what failed.
  function fail(reason) {
    varoShowing.state = 'failed';
    varoUi.fail(VARO_FAILURE_TEXT, reason);
  }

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
      varoControls.setState('ready');
    else
      setTimeout(mixCues, 0);
  }

  return {
    load: load,
    nextInstant: varoClock.nextInstant,
    showPicture: varoPictures.showPicture,
    beginCue: varoSound.beginCue,
    cuePiece: varoSound.cuePiece,
    playCue: varoSound.playCue,
  };
})();

Module.onRuntimeInitialized = Module.varoPage.load;
// The script or the WebAssembly could not be loaded or run: say so, in the
// page as in its console, rather than wait on a dead film.
Module.onAbort = function (what) {
  varoUi.fail('The film cannot play here.', 'Its program (varo.wasm) stopped: ' + what);
};
