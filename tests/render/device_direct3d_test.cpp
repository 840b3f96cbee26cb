// Device creation through the graphics system object, on a window made by the
// window layer, as the program's window code does it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "../support/gl_device.h"
#include "platform/win32.h"
#include "render/direct3d.h"

namespace {

// Passes every message to the default procedure and records nothing.
LRESULT quiet_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return DefWindowProcA(window, message, wparam, lparam);
}

// Makes a 640 by 480 popup window and then the graphics system object for each test; TearDown
// releases them in reverse order.
class Direct3DTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        keep_gl_driver_resident();
        WNDCLASSA wc{};
        wc.lpfnWndProc = quiet_proc;
        wc.lpszClassName = "device-test";
        RegisterClassA(&wc);
        hwnd = CreateWindowExA(0, "device-test", "device test", WS_POPUP, 0, 0, 640, 480, nullptr, nullptr,
                               nullptr, nullptr);
        // Skipping in SetUp skips the test body; TearDown still runs and releases what was made.
        if (!hwnd) GTEST_SKIP() << "no window";
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
    }
    void TearDown() override {
        if (d3d) d3d->Release();
        if (hwnd) DestroyWindow(hwnd);
        UnregisterClassA("device-test", nullptr);
    }
    // 800 by 600 differs from the window's 640 by 480, so the read-back size below shows that the
    // back buffer follows these parameters, not the window.
    D3DPRESENT_PARAMETERS parameters() const {
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = 800;
        pp.BackBufferHeight = 600;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.EnableAutoDepthStencil = 1;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        return pp;
    }
    HWND hwnd = nullptr;
    Direct3D* d3d = nullptr;
};

TEST_F(Direct3DTest, DescribesTheAdapterAndMakesAWorkingDevice) {
    D3DCAPS9 caps{};
    ASSERT_EQ(d3d->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &caps), D3D_OK);
    EXPECT_TRUE(caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT);
    D3DDISPLAYMODE mode{};
    ASSERT_EQ(d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode), D3D_OK);
    EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);
    EXPECT_GT(mode.Width, 0u);

    D3DPRESENT_PARAMETERS pp = parameters();
    Device* device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, hwnd, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                                &device),
              D3D_OK);
    ASSERT_NE(device, nullptr);
    // The colour is ARGB, so red 0x10, green 0x20 and blue 0x30 must come back as the first three
    // bytes of the read-back.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030u, 1.0f, 0);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    int w = 0, h = 0;
    std::vector<uint8_t> rgb = device->read_back_buffer(&w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    // Three bytes per pixel, one each for red, green and blue.
    ASSERT_EQ(rgb.size(), 800u * 600u * 3u);
    EXPECT_EQ(rgb[0], 0x10);
    EXPECT_EQ(rgb[1], 0x20);
    EXPECT_EQ(rgb[2], 0x30);
    // A count of 0 shows the test held the only reference to the device.
    EXPECT_EQ(device->Release(), 0u);
}

TEST_F(Direct3DTest, RefusesWhatItCannotMake) {
    // Any version but D3D_SDK_VERSION gives no object.
    EXPECT_EQ(Direct3DCreate9(D3D_SDK_VERSION + 1), nullptr);
    struct Case {
        const char* what;
        bool no_window;
        D3DFORMAT format;
        D3DMULTISAMPLE_TYPE multisample;
    } cases[] = {
        {"no window", true, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE},
        {"depth format as colour", false, D3DFMT_D24S8, D3DMULTISAMPLE_NONE},
        {"multisampling", false, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_TYPE(4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        D3DPRESENT_PARAMETERS pp = parameters();
        pp.BackBufferFormat = c.format;
        pp.MultiSampleType = c.multisample;
        // Starts non-null, so a failed CreateDevice must be seen to write nullptr into it.
        Device* device = reinterpret_cast<Device*>(1);
        HRESULT hr = d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, c.no_window ? nullptr : hwnd,
                                       D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
        EXPECT_TRUE(FAILED(hr));
        EXPECT_EQ(device, nullptr);
    }
}

}  // namespace
