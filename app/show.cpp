#include "app/show.h"

Show::~Show() {}

void Show::load(TextureCache&, HWND) {}
void Show::play() {}
void Show::update() {}
void Show::draw() {}
void Show::key_down(WPARAM) {}
void Show::stop() {}
