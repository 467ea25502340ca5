// The image the render command uses when it is given none: made here, so a fresh checkout can
// show the effect without any file. A dusk sky over dark hills with a sun, rings and grain:
// dark areas fall inside the default trigger range and get sorted, bright ones stay.

// Small seeded generator, so the sample is the same on every run.
function mulberry32(seed) {
    return () => {
        seed = (seed + 0x6d2b79f5) | 0;
        let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
        t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
}

const clamp01 = (v) => Math.min(1, Math.max(0, v));
const mix = (a, b, t) => a + (b - a) * t;

// Returns { width, height, channels: 3, bit_depth: 8, pixels: ArrayBuffer }.
export function make_sample_image(width = 640, height = 400) {
    const random = mulberry32(4214);
    const out = new Uint8Array(width * height * 3);
    const sun = { x: width * 0.68, y: height * 0.38, r: Math.min(width, height) * 0.16 };
    // Ridge heights of two hill layers, as sums of a few sines with random phases.
    const waves = Array.from({ length: 6 }, () => ({ f: 1 + random() * 6, p: random() * 6.283, a: random() }));
    const ridge = (x, base, amp, k) =>
        height * (base + amp * waves.slice(k, k + 3).reduce((s, w) => s + w.a * Math.sin((x / width) * w.f * 3.1416 + w.p), 0) / 3);
    for (let y = 0; y < height; ++y) {
        for (let x = 0; x < width; ++x) {
            const t = y / (height - 1);
            // Sky: deep violet at the top, orange towards the horizon.
            let r = mix(0.1, 1.0, t * t), g = mix(0.05, 0.55, t * t), b = mix(0.3, 0.35, t);
            const d = Math.hypot(x - sun.x, y - sun.y);
            if (d < sun.r) {
                r = 1.0; g = mix(0.95, 0.75, d / sun.r); b = 0.55;
            } else if (Math.abs(((d / sun.r) * 4) % 1 - 0.5) < 0.06 && d < sun.r * 2.2) {
                r = mix(r, 1, 0.5); g = mix(g, 0.8, 0.5); b = mix(b, 0.6, 0.5);
            }
            if (y > ridge(x, 0.62, 0.12, 0)) {
                r = 0.32 - 0.2 * t; g = 0.12 + 0.05 * Math.sin(x * 0.05); b = 0.28;
            }
            if (y > ridge(x, 0.8, 0.08, 3)) {
                r = 0.06; g = 0.04 + 0.2 * ((x ^ y) & 8 ? 1 : 0) * (1 - t); b = 0.12;
            }
            const grain = (random() - 0.5) * 0.08;
            const o = (y * width + x) * 3;
            out[o] = Math.round(clamp01(r + grain) * 255);
            out[o + 1] = Math.round(clamp01(g + grain) * 255);
            out[o + 2] = Math.round(clamp01(b + grain) * 255);
        }
    }
    return { width, height, channels: 3, bit_depth: 8, pixels: out.buffer };
}
