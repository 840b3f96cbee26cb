// The window system: SDL events in, window messages out.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <time.h>

#include <cstdlib>
#include <vector>

#include "platform/window_internal.h"
#include "tests/support/gl_device.h"

namespace {

// Filled by recording_proc and cleared in SetUp; received() counts in it.
std::vector<MSG> g_received;  // what the test window's procedure saw

// Records each message that reaches the window, then lets the default procedure handle it, so
// default behaviour such as turning close commands into WM_CLOSE is recorded too.
LRESULT recording_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    g_received.push_back(MSG{window, message, wparam, lparam});
    return DefWindowProcA(window, message, wparam, lparam);
}

// Each test gets a fresh 64 by 48 popup window of the class "test-window", whose procedure records
// into g_received.
class WindowMessages : public ::testing::Test {
protected:
    void SetUp() override {
        // The last argument 0 keeps a driver already set in the environment.
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        // SDL loads the GL libraries for each window and unloads them with it;
        // what they allocated would then read as leaks of ours.
        keep_gl_driver_resident();
        dlopen("libEGL.so.1", RTLD_NOW | RTLD_NODELETE);
        g_received.clear();
        WNDCLASSA window_class{};
        window_class.lpfnWndProc = recording_proc;
        window_class.lpszClassName = "test-window";
        ASSERT_NE(RegisterClassA(&window_class), 0);
        window = CreateWindowExA(0, "test-window", "test", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        // Takes the messages made while the window was created, so each test sees only its own.
        drain();
    }
    void TearDown() override {
        if (window) DestroyWindow(window);
        UnregisterClassA("test-window", nullptr);
        drain();
    }

    // Removes every queued message, translating and dispatching each to its window procedure, and
    // returns them in queue order; this is also what moves pushed SDL events into the message
    // queue.
    std::vector<MSG> drain() {
        std::vector<MSG> taken;
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
            taken.push_back(msg);
        }
        return taken;
    }

    // Pushes an SDL keyboard event aimed at the SDL window behind the test window; `state` follows
    // the event type, and `repeat` marks an auto-repeat.
    void push_key(Uint32 type, SDL_Scancode scancode, bool repeat = false, Uint16 mod = KMOD_NONE) {
        SDL_Event event{};
        event.type = type;
        event.key.type = type;
        event.key.windowID = SDL_GetWindowID(platform_sdl_window(window));
        event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        event.key.repeat = repeat ? 1 : 0;
        event.key.keysym.scancode = scancode;
        event.key.keysym.mod = mod;
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }

    // Pushes the event SDL sends when the window's close button is pressed.
    void push_window_close() {
        SDL_Event event{};
        event.type = SDL_WINDOWEVENT;
        event.window.event = SDL_WINDOWEVENT_CLOSE;
        event.window.windowID = SDL_GetWindowID(platform_sdl_window(window));
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }

    // Counts how often `message` reached the procedure, from g_received.
    size_t received(UINT message) const {
        size_t n = 0;
        for (const MSG& msg : g_received) n += msg.message == message;
        return n;
    }

    HWND window = nullptr;
};

// Eight keys go in and seven messages come out, since KP_5 has no virtual key; the repeat and the
// key-up report the key as already down in bit 30 of lParam.
TEST_F(WindowMessages, KeysBecomeKeyMessagesInOrderWithRepeatsAndVirtualKeyCodes) {
    push_key(SDL_KEYDOWN, SDL_SCANCODE_UP);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_UP, /*repeat=*/true);
    push_key(SDL_KEYUP, SDL_SCANCODE_UP);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_KP_5);  // no virtual-key name: dropped
    push_key(SDL_KEYDOWN, SDL_SCANCODE_DOWN);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_Q);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_F4);

    struct Expected {
        UINT message;
        WPARAM key;
        bool previous_down;
    };
    const Expected expected[] = {
        {WM_KEYDOWN, VK_UP, false},   {WM_KEYDOWN, VK_UP, true},      {WM_KEYUP, VK_UP, true},
        {WM_KEYDOWN, VK_DOWN, false}, {WM_KEYDOWN, VK_ESCAPE, false}, {WM_KEYDOWN, 'Q', false},
        {WM_KEYDOWN, VK_F4, false},
    };
    std::vector<MSG> taken = drain();
    ASSERT_EQ(taken.size(), std::size(expected));
    for (size_t i = 0; i < taken.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(taken[i].hwnd, window);
        EXPECT_EQ(taken[i].message, expected[i].message);
        EXPECT_EQ(taken[i].wParam, expected[i].key);
        EXPECT_EQ((taken[i].lParam >> 30) & 1, expected[i].previous_down ? 1 : 0);
        // The low 16 bits of lParam hold the repeat count, 1 for each message here.
        EXPECT_EQ(taken[i].lParam & 0xFFFF, 1) << "repeat count";
    }
    EXPECT_EQ(g_received.size(), taken.size()) << "each message dispatched to the window procedure";
}

// The close event and the SDL_QUIT that follows it must together give a single WM_CLOSE, not one
// for each.
TEST_F(WindowMessages, CloseRequestReachesTheProcedureOnceAsWmClose) {
    push_window_close();
    SDL_Event quit{};
    quit.type = SDL_QUIT;  // SDL follows the last window's close with this
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    drain();
    EXPECT_EQ(received(WM_CLOSE), 1u);
}

TEST_F(WindowMessages, DefaultProcedureTurnsCloseCommandsIntoWmClose) {
    // The default procedure answers SC_CLOSE by sending WM_CLOSE, which recording_proc records.
    SendMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(received(WM_CLOSE), 1u);

    // Alt+F4 arrives as one WM_SYSKEYDOWN, and dispatching it to the default procedure leads to a
    // second WM_CLOSE.
    push_key(SDL_KEYDOWN, SDL_SCANCODE_F4, false, KMOD_LALT);  // Alt+F4
    std::vector<MSG> taken = drain();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].message, WM_SYSKEYDOWN);
    EXPECT_EQ(received(WM_CLOSE), 2u);

    // Cleared so that only what the calls below send is counted; other system commands and
    // WM_CLOSE itself return 0 from the default procedure and send nothing.
    g_received.clear();
    for (WPARAM other : {SC_SCREENSAVE, SC_MONITORPOWER, WPARAM(0)})
        EXPECT_EQ(DefWindowProcA(window, WM_SYSCOMMAND, other, 0), 0);
    EXPECT_EQ(DefWindowProcA(window, WM_CLOSE, 0, 0), 0);
    EXPECT_TRUE(g_received.empty()) << "nothing else is sent on";
}

// A quit posted between two window messages comes out between them, not first and not last.
TEST_F(WindowMessages, QuitAndPostedMessagesKeepQueueOrder) {
    PostMessageA(window, WM_KEYDOWN, VK_UP, 1);
    PostQuitMessage(3);
    PostMessageA(window, WM_KEYDOWN, VK_DOWN, 1);

    MSG peeked;
    // Flags 0 look at the first message without removing it, so drain still sees all three below.
    ASSERT_TRUE(PeekMessageA(&peeked, nullptr, 0, 0, 0));
    EXPECT_EQ(peeked.wParam, WPARAM(VK_UP)) << "peeking without PM_REMOVE leaves the message";

    std::vector<MSG> taken = drain();
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0].wParam, WPARAM(VK_UP));
    EXPECT_EQ(taken[1].message, WM_QUIT);
    EXPECT_EQ(taken[1].hwnd, nullptr);
    EXPECT_EQ(taken[1].wParam, WPARAM(3));
    EXPECT_EQ(taken[2].wParam, WPARAM(VK_DOWN));
    EXPECT_EQ(g_received.size(), 2u) << "WM_QUIT goes to no window";

    PostMessageA(window, WM_KEYDOWN, VK_UP, 1);
    PostMessageA(window, WM_CLOSE, 0, 0);
    // The range WM_CLOSE to WM_CLOSE takes the close ahead of the key-down posted before it; the
    // key-down stays queued.
    ASSERT_TRUE(PeekMessageA(&peeked, nullptr, WM_CLOSE, WM_CLOSE, PM_REMOVE));
    EXPECT_EQ(peeked.message, WM_CLOSE) << "a message range filters";
    ASSERT_TRUE(PeekMessageA(&peeked, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(peeked.message, WM_KEYDOWN);
}

// Destroying a window removes its posted key-down but keeps the thread's WM_QUIT; the old handle
// then maps to no SDL window, sends return 0, posts fail and a second destroy fails.
TEST_F(WindowMessages, DestroyingAWindowDropsItsMessagesAndItsProcedure) {
    PostMessageA(window, WM_KEYDOWN, VK_UP, 1);
    PostQuitMessage(0);
    HWND gone = window;
    ASSERT_TRUE(DestroyWindow(window));
    window = nullptr;
    EXPECT_EQ(platform_sdl_window(gone), nullptr);
    EXPECT_EQ(SendMessageA(gone, WM_CLOSE, 0, 0), 0);
    EXPECT_FALSE(PostMessageA(gone, WM_KEYDOWN, VK_UP, 1));

    std::vector<MSG> taken = drain();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].message, WM_QUIT);
    EXPECT_TRUE(g_received.empty());
    EXPECT_FALSE(DestroyWindow(gone));
}

TEST_F(WindowMessages, ClassesAreRegisteredOnceAndOutliveTheirWindows) {
    WNDCLASSA again{};
    again.lpfnWndProc = recording_proc;
    again.lpszClassName = "test-window";
    EXPECT_EQ(RegisterClassA(&again), 0) << "a name is registered once";
    EXPECT_FALSE(UnregisterClassA("test-window", nullptr)) << "a window still uses it";
    // An unknown class name is refused.
    EXPECT_EQ(CreateWindowExA(0, "no-such-class", "x", WS_POPUP, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    // A width of 0 is refused.
    EXPECT_EQ(CreateWindowExA(0, "test-window", "x", WS_POPUP, 0, 0, 0, 8, nullptr, nullptr, nullptr, nullptr),
              nullptr);
}

// GetAsyncKeyState sets 0x8000 while a key is held and 0x0001 if it was pressed since the last
// call; reading clears the 0x0001 bit, and keys outside the table, here -1 and 4096, read 0.
TEST_F(WindowMessages, HeldKeysReadAsDownWithPressedSinceLastCall) {
    EXPECT_EQ(GetAsyncKeyState(VK_ESCAPE), 0);
    platform_set_key_held(VK_ESCAPE, true);
    EXPECT_EQ(uint16_t(GetAsyncKeyState(VK_ESCAPE)), 0x8001u);
    EXPECT_EQ(uint16_t(GetAsyncKeyState(VK_ESCAPE)), 0x8000u) << "pressed-since bit only once";
    platform_set_key_held(VK_ESCAPE, false);
    EXPECT_EQ(GetAsyncKeyState(VK_ESCAPE), 0);
    EXPECT_EQ(GetAsyncKeyState(-1), 0);
    EXPECT_EQ(GetAsyncKeyState(4096), 0);
}

// A press and release of Escape that both fall between two polls (a slow
// frame) leave SDL's keyboard state as it was; the poll must still see it.
TEST_F(WindowMessages, ShortEscapeTapBetweenTwoPollsIsNotLost) {
    EXPECT_EQ(GetAsyncKeyState(VK_ESCAPE), 0);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE);
    push_key(SDL_KEYUP, SDL_SCANCODE_ESCAPE);
    drain();  // the frame loop takes the messages before it polls
    // The key is already released, so only the pressed-since bit is set: 0x0001, not 0x8001.
    EXPECT_EQ(uint16_t(GetAsyncKeyState(VK_ESCAPE)), 0x0001u) << "pressed since the last poll, not held";
    EXPECT_EQ(GetAsyncKeyState(VK_ESCAPE), 0) << "one tap counts once";

    // A tap still in SDL's queue, not yet read as messages, counts too.
    push_key(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE);
    push_key(SDL_KEYUP, SDL_SCANCODE_ESCAPE);
    EXPECT_EQ(uint16_t(GetAsyncKeyState(VK_ESCAPE)), 0x0001u);

    // Auto-repeat is not a new press, and other keys leave Escape alone.
    push_key(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE, /*repeat=*/true);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_UP);
    drain();
    // Reads 0: the repeat is not a new press, and the Up press counts only for VK_UP.
    EXPECT_EQ(GetAsyncKeyState(VK_ESCAPE), 0);
    EXPECT_EQ(uint16_t(GetAsyncKeyState(VK_UP)), 0x0001u);
}

// Each row must map scancode to virtual key and back again; 0x70 and 0x7B stand beside F1 and F12.
TEST(VirtualKeys, MapBothWays) {
    const struct {
        SDL_Scancode scancode;
        int virtual_key;
    } table[] = {
        {SDL_SCANCODE_UP, VK_UP},         {SDL_SCANCODE_DOWN, VK_DOWN},   {SDL_SCANCODE_ESCAPE, VK_ESCAPE},
        {SDL_SCANCODE_LEFT, VK_LEFT},     {SDL_SCANCODE_RIGHT, VK_RIGHT}, {SDL_SCANCODE_PAGEUP, VK_PRIOR},
        {SDL_SCANCODE_PAGEDOWN, VK_NEXT}, {SDL_SCANCODE_SPACE, VK_SPACE}, {SDL_SCANCODE_RETURN, VK_RETURN},
        {SDL_SCANCODE_A, 'A'},            {SDL_SCANCODE_Z, 'Z'},          {SDL_SCANCODE_0, '0'},
        {SDL_SCANCODE_9, '9'},            {SDL_SCANCODE_F1, 0x70},        {SDL_SCANCODE_F4, VK_F4},
        {SDL_SCANCODE_F12, 0x7B},
    };
    for (const auto& row : table) {
        EXPECT_EQ(platform_virtual_key(row.scancode), row.virtual_key) << row.virtual_key;
        EXPECT_EQ(platform_scancode(row.virtual_key), row.scancode) << row.virtual_key;
    }
    // Keys with no virtual key map to 0, and virtual keys with no scancode map to
    // SDL_SCANCODE_UNKNOWN.
    EXPECT_EQ(platform_virtual_key(SDL_SCANCODE_KP_5), 0);
    EXPECT_EQ(platform_scancode(0x7C), SDL_SCANCODE_UNKNOWN);  // F13
}

// ShowCursor returns the counter after its change, so the first call minus 1 gives the value
// before it; two hides then take it to start and start - 1, and a show brings it back to start.
TEST(Cursor, CountsLikeADisplayCounter) {
    int start = ShowCursor(TRUE) - 1;
    EXPECT_EQ(ShowCursor(FALSE), start);
    EXPECT_EQ(ShowCursor(FALSE), start - 1);
    EXPECT_EQ(ShowCursor(TRUE), start);
}

// With no display the box text goes to standard error followed by a newline, and the call returns
// 1, as for an OK press.
TEST(MessageBox, TextGoesToStandardErrorWithoutADisplay) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxA(nullptr, "Failed to load x.png\nfile not found: x.png", nullptr, MB_OK), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to load x.png\nfile not found: x.png\n");
}

// Reads a POSIX clock in whole milliseconds.
uint64_t now_ms(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
}

// A frequency of 1000000000 means the performance counter counts nanoseconds.
TEST(Clocks, FollowBootAndMonotonicTimeUntilOverridden) {
    int64_t frequency = 0;
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency, 1000000000);

    uint32_t before = uint32_t(now_ms(CLOCK_BOOTTIME));
    uint32_t read = timeGetTime();
    uint32_t after = uint32_t(now_ms(CLOCK_BOOTTIME));
    // Unsigned 32-bit subtraction keeps this right across a wrap: before 0xFFFFFFFF and read 2
    // give a difference of 3.
    EXPECT_LE(uint32_t(read - before), uint32_t(after - before)) << "milliseconds since boot, wrapping";
    EXPECT_LE(uint32_t(GetTickCount() - read), 1000u);

    int64_t first = 0, second = 0;
    QueryPerformanceCounter(&first);
    QueryPerformanceCounter(&second);
    EXPECT_GE(second, first);
    // Dividing nanoseconds by 1e6 gives milliseconds, which must be within a second of
    // CLOCK_MONOTONIC.
    EXPECT_NEAR(double(first) / 1e6, double(now_ms(CLOCK_MONOTONIC)), 1000.0);

    // The override sets all three clocks; the counter becomes ms times 1000000, so 0xFFFFFFFF
    // gives about 4.3e15, which fits in int64_t.
    const uint32_t overrides[] = {0u, 1234u, 0xFFFFFFFFu};
    for (uint32_t ms : overrides) {
        platform_set_clock_override(true, ms);
        int64_t count = 0;
        QueryPerformanceCounter(&count);
        EXPECT_EQ(timeGetTime(), ms);
        EXPECT_EQ(GetTickCount(), ms);
        EXPECT_EQ(count, int64_t(ms) * 1000000);
    }
    // With the override off, timeGetTime follows boot time again, within a second of the last
    // reading.
    platform_set_clock_override(false, 0);
    EXPECT_LE(uint32_t(timeGetTime() - after), 1000u);
}

}  // namespace
