// The sharp baseline of the whole-run benchmark: libvips through the sharp npm package, all in
// one Node process. It draws every catalogue PNG of sizes.txt (beside this file) at once, then a
// 4-entry ICO (16, 32, 48 and 64 px, stored as PNG) and a 32-px PNG copy, with sharp's default PNG
// settings. A raster source is decoded a single time into RGBA pixels that every size reuses; an
// SVG source is rasterised per size, at a density that gives at least the pixels that size needs.
//
// usage: SHARP_PREFIX=DIR node sharp-bundle.mjs SOURCE OUTDIR
// DIR holds node_modules/sharp (bench/run.sh installs it there with npm ci from the package-lock.json
// beside this file); without SHARP_PREFIX, sharp is looked up from the current directory.
import { createRequire } from "node:module";
import { copyFile, mkdir, readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

const [source, outdir] = process.argv.slice(2);
if (!source || !outdir) {
  console.error("usage: SHARP_PREFIX=DIR node sharp-bundle.mjs SOURCE OUTDIR");
  process.exit(2);
}

const prefix = process.env.SHARP_PREFIX || process.cwd();
const sharp = createRequire(path.join(path.resolve(prefix), "noop.js"))("sharp");

const WHITE = { r: 255, g: 255, b: 255, alpha: 1 };
const TRANSPARENT = { r: 0, g: 0, b: 0, alpha: 0 };
const ICO_SIDES = [16, 32, 48, 64];
const INSET = { apple: 0.84, maskable: 0.8 };

// sizes.txt: "name width height kind" per line, "#" starts a comment line.
async function readCatalogue() {
  const file = path.join(path.dirname(fileURLToPath(import.meta.url)), "sizes.txt");
  const rows = [];
  for (const line of (await readFile(file, "utf8")).split("\n")) {
    const fields = line.trim().split(/\s+/);
    if (fields[0] === "" || fields[0].startsWith("#")) continue;
    const [name, width, height, kind] = fields;
    rows.push({ name, width: Number(width), height: Number(height), kind });
  }
  return rows;
}

const catalogue = await readCatalogue();
await mkdir(outdir, { recursive: true });

const bytes = await readFile(source);
const vector = /\.svgz?$/i.test(source);
const { width: naturalWidth, height: naturalHeight } = await sharp(bytes).metadata();

// One decode of a raster source; the pixels are shared by every size below.
const decoded = vector ? null : await sharp(bytes).ensureAlpha().raw().toBuffer({ resolveWithObject: true });

// A fresh pipeline on the source, able to supply a box of boxWidth x boxHeight pixels.
function open(boxWidth, boxHeight) {
  if (!vector) {
    const { width, height, channels } = decoded.info;
    return sharp(decoded.data, { raw: { width, height, channels } });
  }
  const scale = Math.max(boxWidth / naturalWidth, boxHeight / naturalHeight);
  const density = Math.min(100000, Math.max(72, 72 * scale));
  return sharp(bytes, { density });
}

async function draw({ width, height, kind }) {
  switch (kind) {
    case "square":
      return open(width, height)
        .ensureAlpha()
        .resize(width, height, { fit: "cover", kernel: "lanczos3" })
        .png()
        .toBuffer();
    case "fit-clear":
      return open(width, height)
        .ensureAlpha()
        .resize(width, height, { fit: "contain", background: TRANSPARENT })
        .png()
        .toBuffer();
    case "fit-white":
      return open(width, height)
        .resize(width, height, { fit: "contain", background: WHITE })
        .flatten({ background: WHITE })
        .removeAlpha()
        .png()
        .toBuffer();
    case "apple":
    case "maskable": {
      const side = Math.round(width * INSET[kind]);
      const artwork = await open(side, side)
        .resize(side, side, { fit: "contain", background: TRANSPARENT })
        .png()
        .toBuffer();
      return sharp({ create: { width, height, channels: 3, background: WHITE } })
        .composite([{ input: artwork, gravity: "centre" }])
        .flatten({ background: WHITE })
        .removeAlpha()
        .png()
        .toBuffer();
    }
    default:
      throw new Error(`sizes.txt: unknown kind "${kind}"`);
  }
}

// Every size at once; each file is written as soon as it is drawn.
const drawn = new Map();
await Promise.all(
  catalogue.map(async (entry) => {
    const png = await draw(entry);
    drawn.set(entry.name, png);
    await writeFile(path.join(outdir, entry.name), png);
  }),
);

// ICO: a 6-byte header, one 16-byte directory entry per image, then the PNG data in order.
function icoOf(images) {
  const header = Buffer.alloc(6 + 16 * images.length);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2);
  header.writeUInt16LE(images.length, 4);
  let offset = header.length;
  images.forEach(({ side, png }, index) => {
    const entry = 6 + 16 * index;
    header.writeUInt8(side >= 256 ? 0 : side, entry);
    header.writeUInt8(side >= 256 ? 0 : side, entry + 1);
    header.writeUInt8(0, entry + 2);
    header.writeUInt8(0, entry + 3);
    header.writeUInt16LE(1, entry + 4);
    header.writeUInt16LE(32, entry + 6);
    header.writeUInt32LE(png.length, entry + 8);
    header.writeUInt32LE(offset, entry + 12);
    offset += png.length;
  });
  return Buffer.concat([header, ...images.map(({ png }) => png)]);
}

const icoImages = ICO_SIDES.map((side) => {
  const png = drawn.get(`zevodon-${side}x${side}.png`);
  if (!png) throw new Error(`sizes.txt has no zevodon-${side}x${side}.png for the ICO`);
  return { side, png };
});
await writeFile(path.join(outdir, "zevodon.ico"), icoOf(icoImages));
await copyFile(path.join(outdir, "zevodon-32x32.png"), path.join(outdir, "zevodon.png"));
