// Our SDL2's Web Audio code calls two of emscripten's JavaScript helpers,
// which emscripten puts in a program only for its own SDL2 port. This
// function needs them, so the program has them.
mergeInto(LibraryManager.library, {
  korv_sdl_audio_helpers__deps: ['$autoResumeAudioContext', '$dynCall'],
  korv_sdl_audio_helpers: function () {},
});
