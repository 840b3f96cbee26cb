// Virtual-key codes for SDL's physical keys, and keyboard polling.
#include <bitset>

#include "platform/window_internal.h"

namespace {

struct KeyName {
    int virtual_key;
    SDL_Scancode scancode;
};

// Keys with a fixed name; letters, digits and F1..F12 are computed below.
constexpr KeyName kNamedKeys[] = {
    {VK_BACK, SDL_SCANCODE_BACKSPACE}, {VK_TAB, SDL_SCANCODE_TAB},     {VK_RETURN, SDL_SCANCODE_RETURN},
    {VK_ESCAPE, SDL_SCANCODE_ESCAPE},  {VK_SPACE, SDL_SCANCODE_SPACE}, {VK_PRIOR, SDL_SCANCODE_PAGEUP},
    {VK_NEXT, SDL_SCANCODE_PAGEDOWN},  {VK_END, SDL_SCANCODE_END},     {VK_HOME, SDL_SCANCODE_HOME},
    {VK_LEFT, SDL_SCANCODE_LEFT},      {VK_UP, SDL_SCANCODE_UP},       {VK_RIGHT, SDL_SCANCODE_RIGHT},
    {VK_DOWN, SDL_SCANCODE_DOWN},      {VK_RETURN, SDL_SCANCODE_KP_ENTER},
};

constexpr int kFirstFunctionKey = 0x70;  // F1; VK_F4 is 0x73

std::bitset<256> g_held;              // keys a capture holds down
std::bitset<256> g_down_at_poll;      // what the previous GetAsyncKeyState saw
std::bitset<256> g_pressed_since;     // key-down events since the previous GetAsyncKeyState

// Sees every key event as SDL queues it, whoever reads the queue afterwards:
// a press and release that both fall between two polls leave the keyboard
// state as it was, and only the event tells that the key went down.
int watch_key_presses(void*, SDL_Event* event) {
    if (event->type == SDL_KEYDOWN && !event->key.repeat) {
        int virtual_key = platform_virtual_key(event->key.keysym.scancode);
        if (virtual_key > 0 && virtual_key <= 255) g_pressed_since[virtual_key] = true;
    }
    return 1;
}

}  // namespace

int platform_virtual_key(SDL_Scancode scancode) {
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) return 'A' + (scancode - SDL_SCANCODE_A);
    if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9) return '1' + (scancode - SDL_SCANCODE_1);
    if (scancode == SDL_SCANCODE_0) return '0';
    if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12)
        return kFirstFunctionKey + (scancode - SDL_SCANCODE_F1);
    for (const KeyName& key : kNamedKeys)
        if (key.scancode == scancode) return key.virtual_key;
    return 0;
}

SDL_Scancode platform_scancode(int virtual_key) {
    if (virtual_key >= 'A' && virtual_key <= 'Z') return SDL_Scancode(SDL_SCANCODE_A + (virtual_key - 'A'));
    if (virtual_key >= '1' && virtual_key <= '9') return SDL_Scancode(SDL_SCANCODE_1 + (virtual_key - '1'));
    if (virtual_key == '0') return SDL_SCANCODE_0;
    if (virtual_key >= kFirstFunctionKey && virtual_key < kFirstFunctionKey + 12)
        return SDL_Scancode(SDL_SCANCODE_F1 + (virtual_key - kFirstFunctionKey));
    for (const KeyName& key : kNamedKeys)
        if (key.virtual_key == virtual_key) return key.scancode;
    return SDL_SCANCODE_UNKNOWN;
}

int16_t GetAsyncKeyState(int virtual_key) {
    if (virtual_key < 0 || virtual_key > 255) return 0;
    bool down = g_held[virtual_key];
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
        SDL_PumpEvents();
        SDL_Scancode scancode = platform_scancode(virtual_key);
        int count = 0;
        const Uint8* keys = SDL_GetKeyboardState(&count);
        if (scancode != SDL_SCANCODE_UNKNOWN && scancode < count && keys[scancode]) down = true;
    }
    bool pressed_since = g_pressed_since[virtual_key] || (down && !g_down_at_poll[virtual_key]);
    g_pressed_since[virtual_key] = false;
    g_down_at_poll[virtual_key] = down;
    return static_cast<int16_t>((down ? 0x8000 : 0) | (pressed_since ? 1 : 0));
}

void platform_watch_key_presses() {
    // SDL forgets its watches when its event loop stops; deleting first keeps
    // exactly one. Presses count from the new window on, not from an old one.
    g_pressed_since.reset();
    SDL_DelEventWatch(watch_key_presses, nullptr);
    SDL_AddEventWatch(watch_key_presses, nullptr);
}

void platform_set_key_held(int virtual_key, bool held) {
    if (virtual_key >= 0 && virtual_key <= 255) g_held[virtual_key] = held;
}
