// Loading the film: its WebAssembly (varo.wasm) compiled while it streams
// in, data.varo fetched beside it, and the film's script (varo.js:
// emscripten's loader with the page's scripts) added to the page; each file fetched
// once, and whatever fails named in a sentence of its own. Inlined into
// index.html, ahead of varo.js, so that the downloads start with the page.
//
// The single-file download carries the three files inside the page
// (window.varoEmbedded, base64, set by packaging/web/single_page.py); they
// are read through data: addresses, which a page opened from the disk may
// fetch, and the page needs no server.
'use strict';

var varoLoading = (function () {
  var embedded = window.varoEmbedded || null;

  // What each file is, for the sentences.
  var WHAT = {
    'varo.js': 'the page\'s script',
    'varo.wasm': 'the film\'s program',
    'data.varo': 'the film\'s pictures and sounds',
  };

  function named(file) {
    return file + ', ' + WHAT[file] + ',';
  }

  // A failure the page can put into words.
  function failure(sentence) {
    return { sentence: sentence };
  }

  function address(file, type) {
    return embedded ? 'data:' + type + ';base64,' + embedded[file] : file;
  }

  // The response for `file`, or a failure that says why there is none.
  function fetched(file, type, options) {
    return fetch(address(file, type), options).then(function (response) {
      if (!response.ok)
        throw failure(named(file) + ' could not be loaded: the server answered ' +
                      (response.status + ' ' + response.statusText).trim() + '.');
      return response;
    }, function () {
      throw failure(named(file) + ' could not be loaded: the connection to the server failed.');
    });
  }

  function readFailure(file) {
    return function (error) {
      throw error && error.sentence ? error : failure(named(file) + ' could not be loaded: its download broke off.');
    };
  }

  function mimeType(response) {
    return (response.headers.get('Content-Type') || '').split(';')[0].trim().toLowerCase();
  }

  // The compiled WebAssembly. Compiled as it arrives when the server calls
  // it application/wasm; otherwise the browser refuses to stream it, so the
  // page compiles the bytes of the same download once they are all in.
  function compile() {
    return fetched('varo.wasm', 'application/wasm').then(function (response) {
      var type = mimeType(response);
      if (type === 'application/wasm' && WebAssembly.compileStreaming)
        return WebAssembly.compileStreaming(response);
      varoUi.note('This server sends varo.wasm as ' + (type || 'a file of no type') +
                  ' rather than application/wasm: the film plays, but starts a little later.');
      return response.arrayBuffer().then(function (bytes) {
        return WebAssembly.compile(bytes);
      }, readFailure('varo.wasm'));
    }).catch(function (error) {
      if (error && error.sentence)
        throw error;
      if (error instanceof WebAssembly.CompileError)
        throw failure(named('varo.wasm') + ' is damaged: this browser could not compile it.');
      throw failure(named('varo.wasm') + ' could not be loaded: its download broke off.');
    });
  }

  // data.varo's bytes, or the sentence that says why there are none. The
  // file is asked for fresh each time: a changed datafile must not meet a
  // cached one.
  function datafile() {
    return fetched('data.varo', 'application/octet-stream', embedded ? {} : { cache: 'no-cache' })
      .then(function (response) {
        return response.arrayBuffer().catch(readFailure('data.varo'));
      })
      .then(function (bytes) {
        return { bytes: bytes };
      }, function (error) {
        return { reason: error.sentence };
      });
  }

  function failed(error) {
    varoUi.fail('The film cannot play here.', error.sentence || String(error));
  }

  var compiled = null;

  function start() {
    compiled = compile();
    var data = datafile();
    compiled.catch(failed);

    // emscripten's loader asks the page for the instance instead of
    // fetching varo.wasm itself, which would download it a second time.
    window.Module = {
      instantiateWasm: function (imports, received) {
        compiled.then(function (module) {
          return WebAssembly.instantiate(module, imports).then(function (instance) {
            received(instance, module);
          }, function () {
            failed(failure(named('varo.wasm') + ' does not belong with varo.js: they come from different builds.'));
          });
        }, function () {
          // Said already.
        });
        return {};
      },
    };

    var script = document.createElement('script');
    script.src = address('varo.js', 'text/javascript');
    script.onerror = function () {
      failed(failure(named('varo.js') + ' could not be loaded from the server.'));
    };
    script.onload = function () {
      if (!window.Module.varoPage)
        failed(failure(named('varo.js') + ' is damaged: this browser could not run it.'));
    };
    // A script that does not parse is this page's failure to report, not
    // an uncaught error.
    window.addEventListener('error', function (event) {
      if (!window.Module.varoPage && event.filename === script.src) {
        event.preventDefault();
        failed(failure(named('varo.js') + ' is damaged: this browser could not run it.'));
      }
    });
    document.body.appendChild(script);
    loading.datafile = data;
  }

  var loading = { start: start, embedded: embedded !== null, datafile: null };
  return loading;
})();
