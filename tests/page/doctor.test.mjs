// The Zovadidi Vorade and the runtime driver intelligence: labels, checks,
// score, evidence, board advice and the driver-matrix lookups.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { machinePage } from './support/machine-page.mjs';

const plain = (value) => JSON.parse(JSON.stringify(value));

const RTX4090 = {
  machine_key: 'local-0000000000000001',
  os_name: 'Windows',
  os_version: '11',
  cpu_name: 'AMD Ryzen 9 7950X',
  gpu_name: 'NVIDIA GeForce RTX 4090',
  gpu_vendor: 'NVIDIA',
  vram_gb: 24,
  ram_gb: 64,
  runtimes: { ollama: { installed: true }, wsl: { installed: false } },
  raw_scan: { gpu_probe: { source: 'nvidia-smi', name: 'NVIDIA GeForce RTX 4090', driver_version: '576.80', cuda_version: '12.9' } },
};

function doctor(scan, benchmark) {
  const { run, page } = machinePage();
  page.context.scanInput = scan;
  if (benchmark) run(`state.benchmark = ${JSON.stringify(benchmark)}`);
  return plain(run('hardwareDoctorAnalysis(scanInput)'));
}

describe('hardware doctor analysis', () => {
  test('an RTX 4090 measured by nvidia-smi without benchmark', () => {
    const analysis = doctor(RTX4090);
    const byLabel = Object.fromEntries(analysis.checks.map((check) => [check.label, check]));
    assert.ok(byLabel.VRAM.detail.startsWith('24 Go mesurés : '));
    assert.equal(byLabel.RAM.state, 'ok');
    assert.equal(byLabel['NVIDIA/CUDA'].state, 'warn');
    assert.ok(byLabel['NVIDIA/CUDA'].detail.startsWith('CUDA signalé · offload non prouvé'));
    assert.equal(byLabel['Runtime IA'].detail, 'Ollama Windows prêt.');
    assert.ok(byLabel['Offload Ollama'].detail.startsWith('Non mesuré'));
    assert.equal(byLabel.WSL, undefined);
    // 35 + 22 + 12 + 10 + 10 + 0, and the board warning of a 64 Go machine costs nothing.
    assert.equal(analysis.score, 89);
    assert.equal(analysis.headline, 'Machine mature');
    assert.equal(analysis.confidence, 'mixed');
  });
  test('the same machine proven on GPU at 100 %', () => {
    const analysis = doctor(RTX4090, {
      model: 'qwen3:0.6b', success: true, execution_mode: 'auto', runtime_evidence_source: 'ollama_api_ps',
      runtime_processor: 'gpu', runtime_gpu_offload_percent: 100, estimated_tokens_per_second: 90,
    });
    const byLabel = Object.fromEntries(analysis.checks.map((check) => [check.label, check]));
    assert.equal(byLabel['NVIDIA/CUDA'].state, 'ok');
    assert.equal(byLabel['Offload Ollama'].detail, '100\u00a0% du modèle observés en VRAM via /api/ps.');
    assert.equal(analysis.confidence, 'measured');
    assert.equal(analysis.score, 100);
  });
  test('no GPU evidence at all', () => {
    const analysis = doctor({ ram_gb: 8, raw_scan: { gpu_probe: { source: 'not_detected' } } });
    const byLabel = Object.fromEntries(analysis.checks.map((check) => [check.label, check]));
    assert.equal(byLabel.VRAM.state, 'warn');
    assert.ok(byLabel.VRAM.detail.startsWith('GPU et VRAM non déterminés'));
    assert.equal(byLabel['Pilote/runtime GPU'].detail.split(' · ')[0], 'GPU/runtime inconnus');
    assert.equal(analysis.confidence, 'estimated');
    assert.ok(analysis.actions.length <= 4);
  });
  test('power, PCIe and a Win32-only AMD card', () => {
    const analysis = doctor({
      gpu_name: 'AMD Radeon RX 550',
      ram_gb: 16,
      raw_scan: {
        gpu_probe: {
          source: 'powershell-win32-videocontroller', vram_confidence: 'unknown_win32_32bit_limit',
          power_draw_w: 230, power_limit_w: 250, pcie_link_width_current: 8, pcie_link_width_max: 16,
          pcie_link_gen_current: 4, pcie_link_gen_max: 4,
        },
      },
    });
    const byLabel = Object.fromEntries(analysis.checks.map((check) => [check.label, check]));
    assert.equal(byLabel.VRAM.detail, 'Aucune VRAM dédiée fiable détectée.');
    assert.equal(byLabel.Puissance.detail, '230 W / 250 W : faible marge.');
    assert.equal(byLabel.PCIe.detail, 'x8/x16 Gen4/4 : lien réduit détecté.');
    const { run } = machinePage();
    assert.equal(
      run(`gpuConfidenceLabel({}, { source: 'powershell-win32-videocontroller', vram_confidence: 'unknown_win32_32bit_limit' })`),
      'GPU détecté par Windows, VRAM inconnue (limite Win32 32 bits)',
    );
  });
  test('WSL without Ollama inside', () => {
    const analysis = doctor({ ...RTX4090, runtimes: { ollama: { installed: true }, wsl: { installed: true } } });
    const wsl = analysis.checks.find((check) => check.label === 'WSL');
    assert.equal(wsl.detail, 'WSL détecté, Ollama WSL à préparer si besoin.');
  });
  test('the score stays within 0..100', () => {
    assert.ok(doctor({}).score >= 0);
  });
});

// What the doctor names on a Linux machine and on a Windows one: the native
// runtime as what it is, WSL only where the scan shows it.
describe('runtime words by operating system', () => {
  const { run, page } = machinePage();
  const read = (scan) => {
    page.context.scanInput = scan;
    const analysis = plain(run('hardwareDoctorAnalysis(scanInput)'));
    const snapshot = plain(run('hardwareDoctorSnapshot(scanInput)'));
    return {
      title: run('wslStateTitle(scanInput)'),
      runtime: analysis.checks.find((check) => check.label === 'Runtime IA').detail,
      wslCheck: analysis.checks.find((check) => check.label === 'WSL')?.detail,
      actions: analysis.actions,
      snapshot: snapshot.runtime.ollama + ' | ' + snapshot.runtime.wsl,
      line: run('hardwareDoctorSummaryLines(hardwareDoctorSnapshot(scanInput))').find((text) => text.startsWith('Runtime : ')),
    };
  };
  const scan = (os_name, runtimes) => ({ ...RTX4090, os_name, os_version: '', runtimes });
  const cases = [
    ['Linux, native Ollama', scan('Linux', { ollama: { installed: true } }),
      { title: 'Ollama Linux prêt', runtime: 'Ollama Linux prêt.', snapshot: 'Ollama Linux | ', line: 'Runtime : Ollama Linux' }],
    ['Linux, no Ollama', scan('Linux', {}),
      { title: 'Ollama non détecté', runtime: 'Ollama non prêt pour lancer un modèle.', action: 'Installer Ollama, puis relancer le scan.',
        snapshot: 'Ollama non détecté | ', line: 'Runtime : Ollama non détecté' }],
    ['Debian, native Ollama', scan('Debian GNU/Linux', { ollama: { installed: true }, wsl: { installed: false } }),
      { title: 'Ollama Linux prêt', runtime: 'Ollama Linux prêt.', snapshot: 'Ollama Linux | ' }],
    ['Windows, native Ollama', scan('Windows', { ollama: { installed: true }, wsl: { installed: false } }),
      { title: 'Windows natif prêt', runtime: 'Ollama Windows prêt.', snapshot: 'Ollama Windows | Windows natif prêt',
        line: 'Runtime : Ollama Windows - WSL Windows natif prêt' }],
    ['Windows, no Ollama', scan('Windows', {}),
      { title: 'WSL non installé', runtime: 'Ollama non prêt pour lancer un modèle.',
        action: 'Installer Ollama Windows ou préparer Ollama dans WSL.', wslAction: true, snapshot: 'Ollama non détecté | WSL non installé' }],
    ['Windows, WSL without Ollama', scan('Windows', { ollama: { installed: true }, wsl: { installed: true, default_distribution: 'Ubuntu' } }),
      { title: 'WSL détecté · Ubuntu', runtime: 'Ollama Windows prêt.', wslCheck: 'WSL détecté, Ollama WSL à préparer si besoin.' }],
    ['Windows, Ollama in WSL', scan('Windows', { ollama_wsl: { installed: true }, wsl: { installed: true } }),
      { title: 'WSL prêt', runtime: 'Ollama WSL prêt.', wslCheck: 'Ollama WSL prêt pour workflows Linux.', snapshot: 'Ollama WSL | WSL prêt' }],
  ];
  for (const [name, input, want] of cases) {
    test(name, () => {
      const got = read(input);
      assert.equal(got.title, want.title);
      assert.equal(got.runtime, want.runtime);
      assert.equal(got.wslCheck, want.wslCheck);
      if (want.action) assert.ok(got.actions.includes(want.action), got.actions.join(' / '));
      assert.equal(got.actions.includes('Optionnel : installer WSL pour workflows Linux.'), want.wslAction === true);
      if (want.snapshot) assert.equal(got.snapshot, want.snapshot);
      if (want.line) assert.equal(got.line, want.line);
      if (input.os_name !== 'Windows') {
        assert.doesNotMatch(JSON.stringify(got), /WSL|Windows/);
      }
    });
  }
});

describe('doctor labels and board advice', () => {
  const { run } = machinePage();
  test('labels', () => {
    assert.equal(run(`formatDoctorNumber(72.25, ' °C')`), '72,3 °C');
    assert.equal(run(`formatDoctorNumber(NaN, ' W')`), '');
    assert.equal(run(`gpuDisplayLabel({ vram_gb: 0, gpu_category: 'CPU-only' })`), 'Aucun GPU dédié déclaré');
    assert.equal(run(`gpuDisplayLabel({})`), 'GPU non déterminé');
    assert.equal(run(`memoryChannelLabel({ channel_mode: 'dual_channel_estimated' })`), 'dual estimé historique · non confirmé');
    assert.equal(run(`memoryConfidenceLabel({ confidence: 'some_other_value' })`), 'some other value');
    assert.equal(run(`motherboardLabel({ manufacturer: ' MSI ', product: 'X870', version: '' })`), 'MSI X870');
    assert.equal(run(`vramConfidenceSuffix({ unified_memory: true }, {})`), 'mémoire unifiée');
  });
  test('board advice rules', () => {
    const advice = (scan) => plain(run(`motherboardRamAdvice(${JSON.stringify(scan)})`));
    assert.equal(advice({}).detail, 'Carte mère non confirmée : vérifier manuel/QVL avant achat RAM.');
    const board = (extra) => ({ ram_gb: 64, raw_scan: { motherboard_probe: { source: 'wmi', manufacturer: 'MSI', ...extra },
      memory_probe: { module_count: 4 } } });
    assert.equal(advice(board({ max_memory_gb: 64 })).detail, 'MSI : RAM actuelle proche du plafond détecté (64 Go / 64 Go).');
    assert.equal(advice(board({ max_memory_gb: 128, memory_slots: 4 })).action, "Prévoir un kit RAM complet plutôt qu'une barrette ajoutée.");
    assert.equal(advice(board({ memory_slots: 8 })).detail, 'MSI : plafond à confirmer, 8 slot(s).');
    assert.equal(advice(board({ memory_slots: 8 })).row, 'MSI · max RAM à confirmer · 4/8 slots');
    assert.equal(advice(board({})).detail, 'MSI détectée, mais plafond RAM non confirmé.');
  });
});

describe('runtime driver intelligence', () => {
  const { run, page } = machinePage();
  const intel = (scan, evidence) => {
    page.context.scanInput = scan;
    page.context.evidenceInput = evidence;
    return plain(run('runtimeDriverIntelligence(scanInput, evidenceInput ? { runtimeEvidence: evidenceInput } : {})'));
  };
  const gtx = (driver) => ({
    gpu_name: 'NVIDIA GeForce GTX 1080 Ti', os_name: 'Windows', vram_gb: 11,
    raw_scan: { gpu_probe: { source: 'nvidia-smi', driver_version: driver } },
  });
  test('Pascal cards: legacy, then a driver below the minimum', () => {
    const legacy = intel(gtx('576.80'));
    assert.equal(legacy.family.id, 'pascal');
    assert.equal(legacy.verdict.key, 'legacy_supported');
    const old = intel(gtx('528.49'));
    assert.equal(old.verdict.key, 'driver_below_minimum');
    assert.equal(old.verdict.tone, 'bad');
    assert.equal(old.remediation.recommended, true);
    assert.equal(old.remediation.official_url, 'https://www.nvidia.com/Download/index.aspx');
    const proven = intel(gtx('576.80'), { status: 'gpu-proven', gpu_offload_percent: 100, processor: 'gpu', source: 'ollama_api_ps' });
    assert.equal(proven.verdict.label, 'GPU réellement utilisé');
    assert.equal(proven.verdict.detail, '100\u00a0% du modèle observés en VRAM via Ollama /api/ps.');
  });
  test('a Windows-only NVIDIA driver version is not a public major', () => {
    const result = intel({ gpu_name: 'NVIDIA GeForce RTX 3060', os_name: 'Windows',
      raw_scan: { gpu_probe: { source: 'powershell-win32-videocontroller', driver_version: '32.0.15.6094' } } });
    assert.notEqual(result.verdict.key, 'driver_below_minimum');
  });
  test('AMD cards', () => {
    const rx = intel({ gpu_name: 'AMD Radeon RX 7900 XTX', os_name: 'Windows', raw_scan: { gpu_probe: { rocm_version: '6.2' } } });
    assert.equal(rx.backend.recommended, 'rocm');
    assert.equal(rx.backend.ollama_support_tier, 'stable_on_listed_hardware');
    assert.equal(rx.verdict.label, 'ROCm/HIP signalé · offload non prouvé');
    const strix = { gpu_name: 'AMD Radeon 8060S', unified_memory: true, ram_gb: 128, os_name: 'Windows' };
    const windows = intel(strix);
    assert.deepEqual(
      [windows.family.id, windows.backend.recommended, windows.backend.ollama_support_tier, windows.backend.framework_support_tier],
      ['strix_halo', 'vulkan', 'experimental', 'supported_subset'],
    );
    assert.deepEqual([windows.memory.model, windows.memory.dedicated_vram_gb, windows.memory.estimated_model_budget_gb], ['unified', null, 48]);
    const linux = intel({ ...strix, os_name: 'Ubuntu' });
    assert.deepEqual([linux.backend.recommended, linux.backend.ollama_support_tier], ['rocm', 'stable_on_listed_hardware']);
  });
  test('Intel Arc on CPU, no GPU, empty scan', () => {
    const arc = intel({ gpu_name: 'Intel Arc B580', os_name: 'Windows', vram_gb: 12 }, { status: 'cpu-proven' });
    assert.equal(arc.family.id, 'arc');
    assert.equal(arc.acceleration_expected, true);
    assert.equal(arc.verdict.key, 'cpu_fallback');
    assert.equal(arc.verdict.label, 'CPU observé · backend GPU expérimental');
    assert.equal(arc.remediation.recommended, false);
    const cpu = intel({ vram_gb: 0 });
    assert.deepEqual([cpu.vendor, cpu.verdict.key, cpu.memory.model], ['cpu', 'cpu_path', 'none']);
    const empty = intel({});
    assert.deepEqual(
      [empty.vendor, empty.backend.recommended, empty.backend.ollama_support_tier, empty.verdict.key, empty.verdict.tone],
      ['unknown', 'cpu', 'unknown', 'unknown', 'warn'],
    );
  });
  test('vendor detection and version numbers', () => {
    const vendor = (name) => run(`detectedGpuVendor({ gpu_name: ${JSON.stringify(name)} }, {})`);
    assert.equal(vendor('GeForce RTX 3060'), 'nvidia');
    assert.equal(vendor('Radeon RX 7'), 'amd');
    assert.equal(vendor('RX 7900'), '');
    assert.equal(vendor('Intel UHD'), 'intel');
    assert.equal(vendor('Apple M3'), 'apple');
    assert.equal(run(`parseMajorVersion('v12.9')`), 12);
    assert.equal(run(`parseMajorVersion('none')`), 0);
    assert.equal(run(`runtimeDriverOsKey({ os_name: 'Debian GNU/Linux' })`), 'linux');
  });
  test('the matrix is frozen and its driver pages are https', () => {
    assert.equal(run('Object.isFrozen(RUNTIME_DRIVER_MATRIX.vendors.nvidia.families[0])'), true);
    for (const id of ['nvidia_driver', 'amd_driver', 'intel_driver']) {
      assert.match(run(`RUNTIME_DRIVER_MATRIX.sources.${id}.url`), /^https:\/\/www\.(nvidia|amd|intel)\.com\//);
    }
  });
});

describe('hardware doctor snapshot', () => {
  test('document members and summary lines', () => {
    const { run, page } = machinePage();
    assert.equal(run('hardwareDoctorSnapshot(null)'), null);
    assert.equal(run('hardwareDoctorSnapshot({ os_name: "Linux" })'), null);
    assert.deepEqual(plain(run('hardwareDoctorSummaryLines(null)')), ['Zovadidi Vorade : scan requis.']);
    page.context.scanInput = {
      ...RTX4090,
      raw_scan: {
        ...RTX4090.raw_scan,
        gpu_probe: { ...RTX4090.raw_scan.gpu_probe, temperature_c: 48, pcie_link_width_current: 16, pcie_link_width_max: 16 },
        memory_probe: { total_gb: 64, module_count: 2, memory_type: 'DDR5', configured_clock_mhz: 6000, channel_mode: 'multiple_modules_detected' },
      },
    };
    const snapshot = plain(run('hardwareDoctorSnapshot(scanInput)'));
    assert.deepEqual(Object.keys(snapshot), [
      'schema', 'measured_at', 'score', 'headline', 'summary', 'source', 'confidence', 'checks', 'actions', 'ram', 'gpu',
      'runtime', 'motherboard',
    ]);
    assert.equal(snapshot.ram.effective_clock_label, '6000 MT/s');
    assert.equal(snapshot.gpu.driver_url, 'https://www.nvidia.com/Download/index.aspx');
    const lines = plain(run('hardwareDoctorSummaryLines(hardwareDoctorSnapshot(scanInput))'));
    assert.match(lines[0], /^Zovadidi Vorade 2\.0 : \d+\/100 - .+ - confiance mixed$/);
    assert.equal(lines[1], 'RAM : 64 Go - DDR5 - 2 module(s) - canal inconnu · plusieurs modules - 6000 MT/s');
    assert.equal(lines[2], 'GPU : GPU NVIDIA mesuré par nvidia-smi - driver 576.80 - CUDA driver max 12.9');
    assert.ok(lines.includes('Thermique : 48 °C'));
    assert.ok(lines.includes('PCIe : x16/x16'));
    assert.ok(lines.some((line) => line.startsWith('Runtime & Driver Intelligence 2026-07-11.1 : CUDA signalé')));
  });
});
