// Writes GGUF (version 3) files of the llama architecture with seeded random
// weights and a SentencePiece vocabulary with byte fallback: three control
// tokens, the 256 byte tokens and syllable pieces. Test models only: their
// text is nonsense, but the same seed gives the same bytes.
//
// Layout: "GGUF", version, tensor count, metadata count, the metadata
// (key, value type, value), the tensor infos (name, dimensions innermost
// first, ggml type, offset in the data section), then the tensor data, each
// tensor aligned to 32 bytes from the 32-aligned start of the data section.
import fs from 'node:fs';

const ALIGNMENT = 32;
// Metadata value types.
const T = { u32: 4, i32: 5, f32: 6, bool: 7, string: 8, array: 9 };
// ggml tensor types.
const GGML_F32 = 0;
const GGML_F16 = 1;
const FILE_TYPE_MOSTLY_F16 = 1;
// SentencePiece token kinds.
const TOKEN_NORMAL = 1;
const TOKEN_UNKNOWN = 2;
const TOKEN_CONTROL = 3;
const TOKEN_BYTE = 6;

// A small fast seeded generator (xoshiro128**).
function generator(seed) {
  let a = 0x9e3779b9 ^ seed, b = 0x243f6a88 ^ (seed >>> 1), c = 0xb7e15162, d = 0x85a308d3 ^ (seed * 31);
  const next = () => {
    const result = Math.imul(rotl(Math.imul(b, 5), 7), 9) >>> 0;
    const t = b << 9;
    c ^= a; d ^= b; b ^= c; a ^= d; c ^= t; d = rotl(d, 11);
    return result;
  };
  for (let i = 0; i < 16; i += 1) next();
  return next;
}
const rotl = (x, k) => (x << k) | (x >>> (32 - k));

// IEEE half from a float (round to nearest even), for the value table.
function toHalf(value) {
  const f32 = new Float32Array([value]);
  const bits = new Uint32Array(f32.buffer)[0];
  const sign = (bits >>> 16) & 0x8000;
  const exponent = ((bits >>> 23) & 0xff) - 127 + 15;
  let mantissa = bits & 0x7fffff;
  if (exponent <= 0) {
    if (exponent < -10) return sign;
    mantissa |= 0x800000;
    const shift = 14 - exponent;
    let half = mantissa >>> shift;
    if ((mantissa >>> (shift - 1)) & 1 && ((mantissa & ((1 << (shift - 1)) - 1)) || half & 1)) half += 1;
    return sign | half;
  }
  if (exponent >= 31) return sign | 0x7c00;
  let half = sign | (exponent << 10) | (mantissa >>> 13);
  if (mantissa & 0x1000 && (mantissa & 0xfff || half & 1)) half += 1;
  return half;
}

// 4096 evenly spaced halves in [-1, 1]; a weight is one of them, scaled by
// a per-tensor table.
function uniformTable(scale) {
  const table = new Uint16Array(4096);
  for (let i = 0; i < 4096; i += 1) table[i] = toHalf(((i + 0.5) / 4096 * 2 - 1) * scale);
  return table;
}

// Vocabulary: <unk>, <s>, </s>, <0x00>..<0xFF>, then pieces up to `size`.
export function vocabulary(size) {
  const tokens = ['<unk>', '<s>', '</s>'];
  const types = [TOKEN_UNKNOWN, TOKEN_CONTROL, TOKEN_CONTROL];
  for (let byte = 0; byte < 256; byte += 1) {
    tokens.push(`<0x${byte.toString(16).toUpperCase().padStart(2, '0')}>`);
    types.push(TOKEN_BYTE);
  }
  const consonants = 'bcdfglmnprstvz';
  const vowels = 'aeiou';
  const pieces = [];
  for (const v of vowels) pieces.push(v, '\u2581' + v);
  for (const c of consonants) for (const v of vowels) pieces.push(c + v, '\u2581' + c + v);
  for (const c of consonants) pieces.push(c, '\u2581' + c);
  for (const c of consonants) for (const v of vowels) for (const e of 'nrs') pieces.push('\u2581' + c + v + e);
  const first = tokens.length;
  for (const piece of pieces) {
    if (tokens.length >= size) break;
    tokens.push(piece);
    types.push(TOKEN_NORMAL);
  }
  // Longer pieces first when the tokenizer merges.
  const scores = tokens.map((token, id) => (id < first ? 0 : -(id - first) / 1000 + [...token].length));
  return { tokens, types, scores, firstPiece: first };
}

class Bytes {
  constructor() {
    this.parts = [];
    this.length = 0;
  }
  push(buffer) {
    this.parts.push(buffer);
    this.length += buffer.length;
  }
  u32(v) { const b = Buffer.alloc(4); b.writeUInt32LE(v); this.push(b); }
  i32(v) { const b = Buffer.alloc(4); b.writeInt32LE(v); this.push(b); }
  u64(v) { const b = Buffer.alloc(8); b.writeBigUInt64LE(BigInt(v)); this.push(b); }
  f32(v) { const b = Buffer.alloc(4); b.writeFloatLE(v); this.push(b); }
  string(s) { const b = Buffer.from(s, 'utf8'); this.u64(b.length); this.push(b); }
  buffer() { return Buffer.concat(this.parts); }
}

function writeValue(out, type, value) {
  switch (type) {
    case T.u32: out.u32(value); break;
    case T.i32: out.i32(value); break;
    case T.f32: out.f32(value); break;
    case T.bool: out.push(Buffer.from([value ? 1 : 0])); break;
    case T.string: out.string(value); break;
    default: throw new Error(`type ${type}`);
  }
}

// Dimensions and vocabulary of a made model.
// spec: { name, seed, embedding, layers, feedForward, heads, headsKv, vocab, context }
export function writeGguf(file, spec) {
  const { embedding: d, layers, feedForward: ff, heads, headsKv, context } = spec;
  const headDim = d / heads;
  const dKv = headDim * headsKv;
  const vocab = vocabulary(spec.vocab);
  const nVocab = vocab.tokens.length;

  const metadata = [
    ['general.architecture', T.string, 'llama'],
    ['general.name', T.string, spec.name],
    ['general.file_type', T.u32, FILE_TYPE_MOSTLY_F16],
    ['llama.context_length', T.u32, context],
    ['llama.embedding_length', T.u32, d],
    ['llama.block_count', T.u32, layers],
    ['llama.feed_forward_length', T.u32, ff],
    ['llama.attention.head_count', T.u32, heads],
    ['llama.attention.head_count_kv', T.u32, headsKv],
    ['llama.attention.layer_norm_rms_epsilon', T.f32, 1e-5],
    ['llama.rope.dimension_count', T.u32, headDim],
    ['llama.rope.freq_base', T.f32, 10000],
    ['llama.vocab_size', T.u32, nVocab],
    ['tokenizer.ggml.model', T.string, 'llama'],
    ['tokenizer.ggml.tokens', [T.string], vocab.tokens],
    ['tokenizer.ggml.scores', [T.f32], vocab.scores],
    ['tokenizer.ggml.token_type', [T.i32], vocab.types],
    ['tokenizer.ggml.unknown_token_id', T.u32, 0],
    ['tokenizer.ggml.bos_token_id', T.u32, 1],
    ['tokenizer.ggml.eos_token_id', T.u32, 2],
    ['tokenizer.ggml.add_bos_token', T.bool, true],
    ['tokenizer.ggml.add_eos_token', T.bool, false],
  ];

  // Tensors: name, dimensions (innermost first), type, how to fill.
  // Matrices take uniform weights of standard deviation 1/sqrt(fan-in); the
  // output rows of the pieces are scaled so that their logits spread well
  // above the zero rows of the control and byte tokens, which greedy and
  // tempered sampling then leave alone: the text is made of pieces and runs
  // to the output cap.
  const tensors = [];
  const matrix = (name, inner, outer, std = 1 / Math.sqrt(inner)) =>
    tensors.push({ name, dims: [inner, outer], type: GGML_F16, fill: { std } });
  const norm = (name) => tensors.push({ name, dims: [d], type: GGML_F32, fill: { ones: true } });
  matrix('token_embd.weight', d, nVocab, 1);
  norm('output_norm.weight');
  tensors.push({ name: 'output.weight', dims: [d, nVocab], type: GGML_F16, fill: { std: 6 / Math.sqrt(d), zeroRowsBelow: vocab.firstPiece } });
  for (let i = 0; i < layers; i += 1) {
    norm(`blk.${i}.attn_norm.weight`);
    matrix(`blk.${i}.attn_q.weight`, d, d);
    matrix(`blk.${i}.attn_k.weight`, d, dKv);
    matrix(`blk.${i}.attn_v.weight`, d, dKv);
    matrix(`blk.${i}.attn_output.weight`, d, d);
    norm(`blk.${i}.ffn_norm.weight`);
    matrix(`blk.${i}.ffn_gate.weight`, d, ff);
    matrix(`blk.${i}.ffn_up.weight`, d, ff);
    matrix(`blk.${i}.ffn_down.weight`, ff, d);
  }
  let offset = 0;
  for (const tensor of tensors) {
    tensor.count = tensor.dims.reduce((a, b) => a * b, 1);
    tensor.bytes = tensor.count * (tensor.type === GGML_F16 ? 2 : 4);
    tensor.offset = offset;
    offset += Math.ceil(tensor.bytes / ALIGNMENT) * ALIGNMENT;
  }

  const header = new Bytes();
  header.push(Buffer.from('GGUF', 'ascii'));
  header.u32(3);
  header.u64(tensors.length);
  header.u64(metadata.length);
  for (const [key, type, value] of metadata) {
    header.string(key);
    if (Array.isArray(type)) {
      header.u32(T.array);
      header.u32(type[0]);
      header.u64(value.length);
      for (const item of value) writeValue(header, type[0], item);
    } else {
      header.u32(type);
      writeValue(header, type, value);
    }
  }
  for (const tensor of tensors) {
    header.string(tensor.name);
    header.u32(tensor.dims.length);
    for (const dim of tensor.dims) header.u64(dim);
    header.u32(tensor.type);
    header.u64(tensor.offset);
  }
  const padded = Math.ceil(header.length / ALIGNMENT) * ALIGNMENT;
  header.push(Buffer.alloc(padded - header.length));

  const fd = fs.openSync(file, 'w');
  try {
    fs.writeSync(fd, header.buffer());
    const next = generator(spec.seed);
    let written = 0;
    for (const tensor of tensors) {
      const data = Buffer.alloc(Math.ceil(tensor.bytes / ALIGNMENT) * ALIGNMENT);
      if (tensor.fill.ones) {
        for (let i = 0; i < tensor.count; i += 1) data.writeFloatLE(1, i * 4);
      } else {
        // Uniform on [-a, a] has standard deviation a / sqrt(3).
        const table = uniformTable(tensor.fill.std * Math.sqrt(3));
        const halves = new Uint16Array(data.buffer, data.byteOffset, tensor.count);
        const inner = tensor.dims[0];
        const skip = (tensor.fill.zeroRowsBelow ?? 0) * inner;
        for (let i = 0; i < tensor.count; i += 1) {
          const r = next();
          halves[i] = i < skip ? 0 : table[r & 4095];
        }
      }
      fs.writeSync(fd, data);
      written += data.length;
    }
    if (written !== offset) throw new Error('GGUF data size mismatch');
  } finally {
    fs.closeSync(fd);
  }
  const parameters = tensors.reduce((sum, tensor) => sum + tensor.count, 0);
  return { parameters, bytes: padded + offset };
}
