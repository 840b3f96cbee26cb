#include "app/show.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/failure.h"
#include "platform/free_memory.h"
#include "platform/startup_trace.h"
#include "render/image_layer.h"
#include "resources/texture_cache.h"

void build_gamma_ramp(uint32_t t_ms, D3DGAMMARAMP* ramp) {
    // Single precision on purpose: every +, -, *, / rounds to a float and
    // cos and sin are taken exactly, so the ramp is the same to the last bit
    // on every machine and compiler. The clock reading is scaled before it is
    // rounded, or after a day of uptime the ramp would step differently.
    const float T = float(double(t_ms) * 0.001);
    const float A = float(255.0 * std::cos(double(6.0f * T)));
    const float Ag = float(1.325 * double(A));
    const float Ab = float(1.432 * double(A));
    const float k = float(float(std::sin(double(0.5f * T)) + 1.0) * 0.5f);
    const float plain = float(1.0f - k) * 256.0f;

    for (int i = 0; i < 256; ++i) {
        const bool lit = (i / 32) % 2 == 1;
        int32_t pr = 0, pg = 0, pb = 0;
        if (lit) {
            pr = 256 * (int32_t(A + float(i)) & 255);
            pg = 256 * (int32_t(Ag + float(i)) & 255);
            pb = 256 * (int32_t(Ab + float(i)) & 255);
        }
        const int32_t base = int32_t(plain * float(i));
        ramp->red[i] = uint16_t(base + int32_t(k * float(pr)));
        ramp->green[i] = uint16_t(base + int32_t(k * float(pg)));
        ramp->blue[i] = uint16_t(base + int32_t(k * float(pb)));
    }
}

Show::Show() = default;

Show::~Show() {
    report_.reset();
    overlay_.reset();
    loading_.reset();
}

void Show::load(TextureCache& textures, HWND window) {
    loading_ = std::make_unique<ImageLayer>(textures.get("load.png"));

    g_device->BeginScene();
    loading_->draw(D3DBLEND_ONE, D3DBLEND_ZERO, 1.0f, 0.0f, 0);
    g_device->EndScene();
    if (g_device->Present(nullptr, nullptr, nullptr, nullptr) == D3DERR_DEVICELOST) throw Failure("Lost device.");
    startup_mark("first_frame");
    // The loading picture is on the device and the first shaders are built;
    // what they freed goes back before the other pictures are decoded, so
    // the peak does not hold both.
    return_free_memory();

    // The show runs on without sound whatever goes wrong here. No sound card
    // is nothing to mention; music that cannot be loaded gets one line, since
    // a silent show would otherwise look like a broken one.
    music_init(window);
    music_ = music_load("data\\quality.xm");
    if (!music_)
        std::fprintf(stderr, "korvandelit: no music: data/quality.xm: %s; the show plays on without it\n",
                     music_load_failure());

    overlay_ = std::make_unique<ImageLayer>(textures.get("over.png"));
    report_ = std::make_unique<ImageLayer>(textures.get("report.png"));
}

void Show::play() {
    music_play(music_);
    startup_mark("music");
    scroll = 0;
}

void Show::update() {
    // Keep the last spectrum delivered when there is nothing new (no music,
    // or nothing heard yet): a half-written buffer never reaches the layers.
    float fresh[256];
    if (music_get_fft512(music_, fresh)) std::memcpy(spectrum, fresh, sizeof spectrum);

    build_gamma_ramp(timeGetTime(), &ramp_);
    g_device->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp_);
}

void Show::draw() {
    g_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0x00000000, 1.0f, 0);
    if (!report_ || !overlay_) return;
    // The picture, opaque; the overlay multiplying the screen; the picture
    // again, added by its alpha and the beat on top of the screen squared.
    report_->draw(D3DBLEND_ONE, D3DBLEND_ZERO, 1.0f, 0.0f, scroll);
    overlay_->draw(D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, spectrum[50], 0.0f, 0);
    report_->draw(D3DBLEND_SRCALPHA, D3DBLEND_DESTCOLOR, spectrum[20] * 50.0f, 0.0f, scroll);
}

void Show::key_down(WPARAM key) {
    // The scroll has no bounds, but it must not overflow either.
    constexpr int32_t step = 100;
    if (key == WPARAM(VK_UP)) {
        if (scroll >= std::numeric_limits<int32_t>::min() + step) scroll -= step;
    } else if (key == WPARAM(VK_DOWN)) {
        if (scroll <= std::numeric_limits<int32_t>::max() - step) scroll += step;
    }
}

void Show::stop() { music_free(); }

void Show::write_timeline(TimelineRecord& record) const {
    record.add("scroll", int64_t(scroll));
    record.add("spectrum", spectrum, 256);
}
