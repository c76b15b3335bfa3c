// The film's pictures on the canvas: the film (showing_in_page.cpp) hands
// over the rows of each picture that changed, as the canvas takes them.

'use strict';

var varoPictures = (function () {
  var showing = varoShowing;
  var context2d = document.getElementById('film').getContext('2d', { alpha: false });

  // The picture that holds from film time `fromUs`, for the display's latest
  // instant: its rows [fromRow, toRow), where the rest is on the canvas already.
  function showPicture(pixels, width, height, fromRow, toRow, fromUs) {
    var bytes = new Uint8ClampedArray(HEAPU8.buffer, pixels, width * height * 4);
    if (toRow > fromRow)
      context2d.putImageData(new ImageData(bytes, width, height), 0, 0, 0, fromRow, width, toRow - fromRow);
    if (showing.firstPictureAt === null && showing.state === 'playing')   // not the poster
      showing.firstPictureAt = performance.now();
    if (varoHooks.picture)
      varoHooks.picture(showing.lastInstant, fromUs);
  }

  return { showPicture: showPicture };
})();
