#!/usr/bin/env bash
# Writes a small seed corpus for each fuzz target into <folder>/<target>/, made from scratch
# with sox and ffmpeg (installed by scripts/install-deps). Each audio seed starts with the byte
# that makes the audio target name the file with the seed's extension.
set -euo pipefail
out=$(realpath -m "${1:?usage: make-seeds.sh <folder>}")
mkdir -p "$out/audio_file" "$out/riff_description" "$out/state_readers" "$out/bext_chunk" "$out/commons_answer" \
  "$out/shell_inputs" "$out/arriving_file" "$out/desktop_inputs" "$out/search_texts" \
  "$out/page_calls"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

sox -n -r 8000 -c 1 -b 16 mono.wav synth 0.05 sine 440
sox -n -r 8000 -c 2 -b 16 stereo.wav synth 0.05 sine 440 sine 660
ff() { ffmpeg -nostdin -v error -y "$@"; }

# index in the target's extension table, then how to make the file
seed() {
  local index=$1 name=$2
  shift 2
  "$@" >/dev/null 2>&1 || return 0
  { printf "\\x$(printf %02x "$index")"; cat "$name"; } > "$out/audio_file/$name"
}
seed 0 a.wav cp stereo.wav a.wav
seed 0 float.wav sox mono.wav -e floating-point -b 32 float.wav
seed 0 ext.wav sox -n -r 8000 -c 3 -b 24 ext.wav synth 0.05 sine 440
seed 1 a.aif sox mono.wav a.aif
seed 2 a.aifc sox mono.wav -t aifc a.aifc
seed 3 a.caf sox mono.wav a.caf
seed 4 a.flac sox stereo.wav a.flac
seed 5 a.ogg ff -i mono.wav -c:a libvorbis a.ogg
seed 6 a.opus ff -i mono.wav -c:a libopus a.opus
seed 7 a.w64 sox mono.wav a.w64
seed 8 a.au sox mono.wav a.au
seed 9 a.rf64 ff -i mono.wav -c:a pcm_s16le -rf64 always -f wav a.rf64
seed 10 a.mp3 ff -i mono.wav -c:a libmp3lame a.mp3
seed 11 aac.m4a ff -i stereo.wav -c:a aac aac.m4a
seed 11 alac.m4a ff -i mono.wav -c:a alac alac.m4a
seed 13 a.aac ff -i mono.wav -c:a aac -f adts a.aac
seed 15 noextension cp stereo.wav noextension

ff -i mono.wav -c:a pcm_s16le -metadata comment="a comment" -metadata title="a name" info.wav
ff -i mono.wav -c:a pcm_s16le -write_bext 1 -metadata description="a description" bext.wav
cp info.wav bext.wav "$out/riff_description/"
# The kept search texts of an empty library, without their checksum (the target adds it): the
# header, no text, one offset and its padding, the piece counts, no folder and one folder offset.
{
  printf 'TBXTEXTS\x03\0\0\0\x04\0\0\0'
  head -c 8 /dev/zero
  printf '\xff\xff\xff\xff\xff\xff\xff\x7f'
  head -c $((8 * 3 + 4 + 4 + 4 * 65792 + 8 * 2 + 4)) /dev/zero
} >"$out/search_texts/empty"
cp info.wav bext.wav "$out/bext_chunk/"

printf '\x00%s' '{"autoPlay": true, "sortBy": "name", "visibleColumns": ["name", "duration"],
 "columnWidths": {"name": 200}, "recentSessionPaths": ["/tmp/a.json"], "loopAutoFadeMs": 10,
 "midiMappings": [], "keyboardShortcuts": {}, "theme": "dark", "sidebarWidth": 240.5}' \
  > "$out/state_readers/settings.json"
printf '\x01%s' '{"slots": [{"identifier": "fx.reverb", "displayName": "Reverb", "bypassed": false,
 "mix": 0.5}], "presets": [{"name": "Room", "slots": []}], "blacklistedIdentifiers": ["x"],
 "pendingLoadIdentifier": null}' > "$out/state_readers/fx-chain.json"
printf '\x02%s' '{"/c/a.wav": {"pitchCents": 300, "loopOn": true, "fxChain": [], "savedAt": 40},
 "/c/b.wav": {"selectionStart": 0.5, "clips": []}}' > "$out/state_readers/compositions.json"
printf '\x03%s' '{"folders": [{"name": "A", "path": "/a"}], "files": [], "transportOrder": ["a"],
 "projects": [{"name": "P", "path": "/p", "parentPath": "/"}], "compositions": {"/a.wav": {"clips": []}},
 "compositionSavedAt": {"/a.wav": 1.5e9}, "mixTracks": [{"path": "/a.wav"}]}' > "$out/state_readers/session.json"
printf '\x06%s' '[{"from": "/p/A", "to": "/p/B", "name": "B", "time": 1700000000.25, "phase": "disk"},
 {"from": "/p/B", "to": "/p/C", "name": "C", "time": 1700000100, "phase": "done"}]' \
  > "$out/state_readers/project-renames.json"
printf '\x07%s' '[{"name": "Drums", "path": "/p/Drums"}, {"name": "Kicks", "path": "/p/Drums/Kicks",
 "parentPath": "/p/Drums"}, {"name": "caf\u0000\u00a9", "path": "/p/caf\u0000\u00a9", "parentPath": null}]' \
  > "$out/state_readers/projects.json"

# A Commons search answer with one hit (status byte 0: 200).
printf '\x00%s' '{"query": {"searchinfo": {"totalhits": 1}, "pages": {"5": {"index": 1, "title": "File:A &amp; B.wav",
 "imageinfo": [{"url": "https://upload.example/A.wav", "size": 10, "mime": "audio/wav",
 "timestamp": "2020-01-02T03:04:05Z", "extmetadata": {"LicenseShortName": {"value": "CC BY 4.0"},
 "Artist": {"value": "<a href=\"x\">Ann &#233;</a>"}}}]}}}}' > "$out/commons_answer/answer.json"
printf '%s' '{"files": ["/a/b.tambrelix"], "activationToken": "t"}' > "$out/shell_inputs/handover.json"
printf '%s' '{"stamp": "20250301", "zip": "https://updates.example.org/p", "buildTime": "5"}' \
  > "$out/shell_inputs/manifest.json"
mkdir -p pkg/TAMBRELIX.app/bin && printf x > pkg/TAMBRELIX.app/bin/tambrelix && ln -s tambrelix pkg/TAMBRELIX.app/bin/l
tar -C pkg -cf "$out/shell_inputs/package.tar" TAMBRELIX.app

# Files still arriving: kind and break-off, how much is in at open, how far the announced size is off.
{ printf '\x00\x40\x00'; cat mono.wav; } > "$out/arriving_file/whole.wav"
{ printf '\x80\x80\x00'; cat stereo.wav; } > "$out/arriving_file/broken.wav"
if [ -f a.flac ]; then { printf '\x03\x20\xf0'; cat a.flac; } > "$out/arriving_file/short.flac"; fi
if [ -f a.mp3 ]; then { printf '\x06\x60\x00'; cat a.mp3; } > "$out/arriving_file/half.mp3"; fi

# Clipboard texts and the user-defaults file.
printf '\x00copy\nfile:///home/a/Kick%%20one.wav\n\nfile://host/x.wav\n' > "$out/desktop_inputs/copied.txt"
printf '\x01file:///a/b.wav\r\nhttps://example.org/c.wav\nfile:///d%%ZZ\n' > "$out/desktop_inputs/uri-list.txt"
printf '\x02%s' '{"menuBarLeadInPair": true, "TAMBRELIXMainWindow": [10, 20, 900, 700], "compFadeLast_in": 2.5}' \
  > "$out/desktop_inputs/defaults.json"

# Page calls: a mix the page hands back, one with a string cut inside a surrogate pair, and a
# list that is no mix.
printf '%s' '[[{"id": "A", "path": "/a/k.wav", "gain": 0.5, "fadeCurve": [0, 1]}, {"id": "A", "path": "/b"}]]' \
  > "$out/page_calls/mix.json"
printf '%s' '[[{"id": "\ud83d", "path": "/a/\u00e9.wav"}], "x\udc00"]' > "$out/page_calls/surrogate.json"
printf '%s' '[[{"gain": "loud"}], 1e400, null]' > "$out/page_calls/not-a-mix.json"
