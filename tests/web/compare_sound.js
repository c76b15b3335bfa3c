// Run in the page after a stepped showing: renders its sound offline through
// the page's own Web Audio graph and sets it against the capture's WAV
// (fetched from `wavName`), in units of the WAV's 16-bit steps.
//   cueLags     for every cue, the shift of the page's track against the
//               capture's, in sample frames, that lines the two up best
//               within +-2 ms of the cue (0 when the cue starts where the
//               capture's does)
//   maxDiff     the largest difference of one sample of the two tracks
//   rmsDiff, rmsCapture   the root mean square of the difference, and of
//               the capture's track
(async function (wavName) {
  const wav = new DataView(await (await fetch(wavName)).arrayBuffer());
  // A 16-bit PCM WAV: walk the chunks to 'fmt ' and 'data'.
  let at = 12, rate = 0, channels = 0, data = 0, dataBytes = 0;
  while (at + 8 <= wav.byteLength) {
    const id = String.fromCharCode(wav.getUint8(at), wav.getUint8(at + 1), wav.getUint8(at + 2), wav.getUint8(at + 3));
    const size = wav.getUint32(at + 4, true);
    if (id === 'fmt ') {
      channels = wav.getUint16(at + 10, true);
      rate = wav.getUint32(at + 12, true);
    } else if (id === 'data') {
      data = at + 8;
      dataBytes = size;
    }
    at += 8 + size + (size & 1);
  }
  if (channels !== 2 || !data)
    throw new Error('not a stereo WAV: ' + wavName);
  const frames = dataBytes / 4;
  const capture = [new Float64Array(frames), new Float64Array(frames)];
  for (let i = 0; i < frames; ++i) {
    capture[0][i] = wav.getInt16(data + i * 4, true);
    capture[1][i] = wav.getInt16(data + i * 4 + 2, true);
  }

  const rendered = await varoTest.renderSound(frames / rate);
  // As a sound device takes it: full scale is 32768 steps, and louder clips.
  const page = [rendered.getChannelData(0), rendered.getChannelData(1)].map(
    (c) => Float64Array.from(c, (v) => Math.min(32767, Math.max(-32768, v * 32768))));

  let maxDiff = 0, sumDiff = 0, sumCapture = 0;
  for (let ch = 0; ch < 2; ++ch)
    for (let i = 0; i < frames; ++i) {
      const d = page[ch][i] - capture[ch][i];
      maxDiff = Math.max(maxDiff, Math.abs(d));
      sumDiff += d * d;
      sumCapture += capture[ch][i] * capture[ch][i];
    }

  const reach = Math.round(rate * 0.002), span = Math.round(rate * 0.05);
  const cueLags = varoTest.cueMoments().map(function (us) {
    const first = Math.round(us * rate / 1e6);
    let best = 0, bestError = Infinity;
    for (let lag = -reach; lag <= reach; ++lag) {
      let error = 0;
      for (let ch = 0; ch < 2; ++ch)
        for (let i = first; i < first + span && i < frames; ++i) {
          const j = i + lag;
          const d = (j >= 0 && j < frames ? page[ch][j] : 0) - capture[ch][i];
          error += d * d;
        }
      if (error < bestError) {
        bestError = error;
        best = lag;
      }
    }
    return [us, best];
  });
  return {
    frames: frames, rate: rate, cueLags: cueLags, maxDiff: maxDiff,
    rmsDiff: Math.sqrt(sumDiff / (2 * frames)), rmsCapture: Math.sqrt(sumCapture / (2 * frames)),
  };
})
