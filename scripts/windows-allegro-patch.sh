#!/usr/bin/env bash
# The fixes Allegro 4.4.3.1 needs before it is cross-built for 64-bit Windows.
# Usage: windows-allegro-patch.sh ALLEGRO_SOURCE_DIR
# scripts/windows-build.sh keys its cache of the built library on this file.
set -euo pipefail
cd "$1"

# Keyboard: Wine's DirectInput refuses GUID_SysKeyboardEm2, and install_keyboard
# then fails. Fall back to the plain system keyboard; Windows keeps its old path.
sed -i 's|^\(   hr = IDirectInput_CreateDevice(key_dinput, &GUID_SysKeyboardEm2, &key_dinput_device, NULL);\)$|\1\n   if (FAILED(hr))\n      hr = IDirectInput_CreateDevice(key_dinput, \&GUID_SysKeyboard, \&key_dinput_device, NULL);|' \
  src/win/wkeybd.c

# Win64 is LLP64: a pixel address kept in unsigned long loses its top half, and
# text drawing or flood fill into a bitmap above 4 GiB writes elsewhere.
sed -i 's/^   unsigned long addr;/   uintptr_t addr;/' src/glyph.c src/flood.c
sed -i 's/bmp_read24((unsigned long)/bmp_read24((uintptr_t)/' src/gsprite.c
sed -i 's/(unsigned long)screen_surf/(uintptr_t)screen_surf/' src/win/wgdi.c
sed -i 's/_mix_some_samples((unsigned long)/_mix_some_samples((uintptr_t)/' src/win/wsndwo.c

# Window thread: after MsgWaitForMultipleObjects it peeked a message and then
# fetched it with GetMessage, which blocks when the peeked message is one the
# system handles itself. The thread then stops serving the input events, and
# install_keyboard waits for it forever (seen under Wine about once in ten
# starts on a busy machine). Take messages with PeekMessage alone.
perl -0pi -e 's/while \(PeekMessage\(&msg, NULL, 0, 0, PM_NOREMOVE\)\) \{\n\s*if \(GetMessage\(&msg, NULL, 0, 0\)\) \{\n\s*DispatchMessage\(&msg\);\n\s*\}\n\s*else \{\n\s*goto End;\n\s*\}\n/while (PeekMessage(&msg, NULL, 0, 0, PM_REMOVE)) {\n            if (msg.message == WM_QUIT)\n               goto End;\n            DispatchMessage(&msg);\n/' src/win/wwnd.c

# A sed that matched nothing would leave the library silently unpatched.
grep -q '&GUID_SysKeyboard, &key_dinput_device' src/win/wkeybd.c
grep -q 'PM_REMOVE' src/win/wwnd.c && ! grep -q 'GetMessage(' src/win/wwnd.c
for f in src/glyph.c src/flood.c src/gsprite.c src/win/wgdi.c src/win/wsndwo.c; do
  grep -q uintptr_t "$f" || { echo "windows-allegro-patch: $f was not patched" >&2; exit 1; }
done
