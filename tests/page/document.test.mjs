// Structure of ui/index.html: head, shell, panel frames, scripts, and every
// id that the page scripts look up.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const source = readFileSync(join(root, 'ui', 'index.html'), 'utf8');

// ---------------------------------------------------------------- parser

const VOID = new Set(['area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'source', 'track', 'wbr']);
const RAW_TEXT = new Set(['script', 'style', 'textarea', 'title']);
const ENTITIES = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: '\u00a0' };

function decode(text) {
  return text.replace(/&(#x[0-9a-f]+|#\d+|[a-z]+);/gi, (whole, name) => {
    if (name[0] === '#') return String.fromCodePoint(name[1] === 'x' || name[1] === 'X' ? parseInt(name.slice(2), 16) : Number(name.slice(1)));
    return ENTITIES[name] ?? whole;
  });
}

function parseAttributes(text) {
  const attrs = new Map();
  const re = /([^\s=/>]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))?/g;
  for (const m of text.matchAll(re)) {
    const name = m[1].toLowerCase();
    assert.ok(!attrs.has(name), `attribute ${name} repeated in <${text.trim()}>`);
    attrs.set(name, decode(m[2] ?? m[3] ?? m[4] ?? ''));
  }
  return attrs;
}

// A small strict parser: every non-void element must be closed in order.
function parse(html) {
  const doc = { tag: '#document', attrs: new Map(), children: [], parent: null, line: 1 };
  let node = doc;
  let pos = 0;
  const lineAt = (i) => html.slice(0, i).split('\n').length;
  const tagRe = /<!--[\s\S]*?-->|<!doctype[^>]*>|<\/([a-zA-Z][\w-]*)\s*>|<([a-zA-Z][\w-]*)((?:\s+[^\s=/>]+(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s>]+))?)*)\s*(\/?)>/gi;
  for (;;) {
    tagRe.lastIndex = pos;
    const m = tagRe.exec(html);
    const end = m ? m.index : html.length;
    if (end > pos) node.children.push({ text: decode(html.slice(pos, end)) });
    if (!m) break;
    pos = tagRe.lastIndex;
    if (m[0].startsWith('<!--')) continue;
    if (/^<!doctype/i.test(m[0])) {
      doc.doctype = m[0];
      continue;
    }
    if (m[1]) {
      const tag = m[1].toLowerCase();
      assert.equal(node.tag, tag, `line ${lineAt(m.index)}: </${tag}> closes <${node.tag}> (opened line ${node.line})`);
      node = node.parent;
      continue;
    }
    const el = { tag: m[2].toLowerCase(), attrs: parseAttributes(m[3]), children: [], parent: node, line: lineAt(m.index) };
    node.children.push(el);
    if (VOID.has(el.tag)) continue;
    assert.equal(m[4], '', `line ${el.line}: self-closing <${el.tag}/>`);
    if (RAW_TEXT.has(el.tag)) {
      const close = html.toLowerCase().indexOf(`</${el.tag}`, pos);
      assert.ok(close >= 0, `line ${el.line}: <${el.tag}> is never closed`);
      if (close > pos) el.children.push({ text: decode(html.slice(pos, close)) });
      pos = close;
    }
    node = el;
  }
  assert.equal(node, doc, `<${node.tag}> opened line ${node.line} is never closed`);
  return doc;
}

const doc = parse(source);
const elements = (n) => n.children.filter((c) => c.tag);
function* walk(n) {
  for (const c of elements(n)) {
    yield c;
    yield* walk(c);
  }
}
const all = [...walk(doc)];
const classes = (el) => (el.attrs.get('class') ?? '').split(/\s+/).filter(Boolean);
const hasClass = (el, cls) => classes(el).includes(cls);
const text = (el) => (el.text !== undefined ? el.text : el.children.map(text).join(''));
const clean = (s) => s.replace(/\s+/g, ' ').trim();
const ownText = (el) => clean(el.children.filter((c) => c.text !== undefined).map((c) => c.text).join(''));
const byId = new Map();
for (const el of all) if (el.attrs.has('id')) byId.set(el.attrs.get('id'), [...(byId.get(el.attrs.get('id')) ?? []), el]);
const $ = (id) => byId.get(id)?.[0] ?? null;
const byClass = (cls, scope = doc) => [...walk(scope)].filter((el) => hasClass(el, cls));
const isInside = (el, ancestor) => {
  for (let n = el.parent; n; n = n.parent) if (n === ancestor) return true;
  return false;
};

// ---------------------------------------------------------------- data

const SCRIPTS = [
  'runtime-driver-matrix.js', 'private-workload-packs.js', 'release-update-policy.js', 'benchmark-proof-engine.js',
  'gpu-diagnostic-ui.js', 'runtime-watch-ui.js', 'decision-quality-ui.js', 'vendor/qrcode-generator.js',
  'workshop.js', 'app.js', 'agent-adapter-policy.js',
];

const TABS = [
  ['workspaceOverviewBtn', 'overview', 'Accueil'],
  ['workspaceMachineBtn', 'machine', 'Machine'],
  ['workspaceModelsBtn', 'models', 'Modèles'],
  ['workspaceTestsBtn', 'tests', 'Tests'],
  ['workspaceAssistantBtn', 'assistant', 'Assistant'],
  ['workspaceWorkflowsBtn', 'workflows', 'Atelier IA'],
  ['workspaceAccountBtn', 'account', 'Compte'],
];

// Panels in document order: class, workspaces, advanced, heading, subtitle,
// badge as [element, id, text] (a group of buttons is ['div']).
const PANELS = [
  ['machine-panel', 'machine', false, 'Machine', null, ['span', 'machineKey', 'non scannée']],
  ['gpu-diagnostic-panel', 'machine', false, 'Dépannage GPU', null, ['span', null, 'gratuit · lecture seule']],
  ['runtime-watch-panel', 'machine', false, 'Mises à jour des runtimes', null, ['span', null, 'veille · manuelle · lecture seule']],
  ['verdict-panel', 'overview machine', false, 'Potentiel et runtime', null, ['span', null, 'matériel + preuve']],
  ['image-readiness-panel', 'machine', false, "Génération d'images locale", null, ['span', 'imageReadinessState', 'scan requis']],
  ['buying-panel', 'machine', true, 'Achats guides', null, ['span', 'buyingCount', '0 lien']],
  ['prepare-panel', 'tests', false, 'Choisir le meilleur modèle', null, ['span', 'prepareState', 'prêt']],
  ['first-test-panel', 'tests', false, 'Premier test IA locale', null, ['span', 'firstTestState', 'à lancer']],
  ['arena-panel', 'tests', false, 'Comparaison locale', null, ['span', 'arenaState', 'préparation']],
  ['private-workload-panel', 'tests', true, 'Tests privés', null, ['span', 'privateWorkloadState', 'local uniquement']],
  ['strategy-bridge-panel', 'workflows', true, 'Pont Vantrel', null, ['span', 'strategyBridgeState', 'scan requis']],
  ['capability-passport-panel', 'workflows', true, 'Instantané IA', 'AI Capability Snapshot', ['span', 'capabilityPassportState', 'scan requis']],
  ['local-capability-bridge-panel', 'workflows', true, 'Serveur MCP local', 'lecture seule v0.1', ['span', 'localCapabilityBridgeState', 'désactivée']],
  ['local-action-lane-panel', 'workflows', true, 'Actions pilotées par IA', 'Action Control v1', ['span', 'localActionLaneState', 'désactivée']],
  ['board-observer-panel', 'workflows', true, 'Lire un board', 'Board Observer', ['span', 'boardObserverState', 'non configuré']],
  ['workstack-composer-panel', 'workflows', true, 'Composer le plan', 'Vodavarur Composer', ['span', 'workstackComposerState', 'aucune carte']],
  ['capability-router-panel', 'workflows', true, 'Affecter les rôles', 'Zuderorire Rerude', ['span', 'capabilityRouterState', 'plan requis']],
  ['trialworks-panel', 'workflows', true, 'Comparer des stacks', 'TrialWorks', ['span', 'trialWorksState', 'routage requis']],
  ['workstack-arena-panel', 'workflows', true, 'Lancer le pilote', 'Vodavarur Arena', ['span', 'workstackArenaState', 'préflight requis']],
  ['evidence-ledger-panel', 'workflows', true, 'Vérifier les preuves', 'Evidence Ledger', ['span', 'evidenceLedgerState', 'chargement local']],
  ['field-test-panel', 'machine', true, 'Préparer la preuve terrain', null, ['span', 'fieldTestState', 'à essayer']],
  ['upgrade-impact-panel', 'machine', true, 'Upgrade Digital Twin', null, ['span', 'upgradeImpactState', 'non calculé']],
  ['action-panel', 'machine', true, "Plan d'action", null, ['span', 'actionCount', '0 action']],
  ['decision-panel', 'machine', true, 'Pack décision', null, ['span', 'decisionPackState', 'non généré']],
  ['models-panel', 'models', true, 'Modèles compatibles', null, ['span', 'modelCount', '0 détecté']],
  ['next-panel', 'models', true, 'Prochains paliers', null, ['span', 'blockedCount', '0 bloqué']],
  ['new-models-panel', 'models', true, 'Nouveaux modèles', null, ['span', 'newModelCount', '0 nouveau']],
  ['catalog-panel', 'models', true, 'Catalogues Korvanta', null, ['span', 'catalogState', 'non chargé']],
  ['installed-panel', 'models', true, 'Ollama installé', null, ['span', 'installedCount', '0 modèle']],
  ['commands-panel', 'models', true, 'Commandes Ollama', null, ['span', 'commandCount', '0 commande']],
  ['operation-panel', 'tests', true, 'Console installation', null, ['span', 'operationState', 'inactive']],
  ['readiness-panel', 'overview account', false, 'Bilan de cette machine', null, ['span', 'readinessState', 'non généré']],
  ['benchmark-panel', 'tests', false, 'Benchmark Ollama', null, ['button', 'benchmarkBtn', 'Tester']],
  ['workshop-panel', 'tests', true, 'Séance atelier', null, ['span', 'workshopState', 'à proposer']],
  ['decision-quality-panel', 'tests', false, 'Qualité de décision', null, ['span', null, "banc d'incertitude · local · lecture seule"]],
  ['model-autopilot-panel', 'tests', true, 'Optimiser les réglages', 'Zoziz Avuzizora', ['span', 'modelAutopilotState', 'choix du modèle requis']],
  ['flight-recorder-panel', 'tests', true, 'Suivre les performances', 'Flight Recorder', ['span', 'flightRecorderState', 'benchmark requis']],
  ['private-machine-comparison-panel', 'tests', true, 'Comparer deux machines', 'Duel privé', ['span', 'privateMachineComparisonState', '0/2 carte']],
  ['agent-runtime-doctor-panel', 'assistant', false, 'Agent Runtime Doctor', 'Hermes Agent', ['span', 'agentRuntimeDoctorState', 'non inspecté']],
  ['linecrafter-panel', 'assistant', false, 'LineCrafter local', null, ['span', 'lineCrafterState', 'prêt']],
  ['prompt-library-panel', 'assistant', true, 'Mes prompts', null, ['span', 'promptLibraryState', '0 prompt']],
  ['chat-panel', 'assistant', false, 'Dialogue local', null, ['button', 'chatSendBtn', 'Envoyer']],
  ['benchmark-history-panel', 'tests', true, 'Historique benchmarks', null, ['span', 'benchmarkHistoryState', '0 test']],
  ['account-panel', 'account', true, 'Compte Korvanta', null, ['span', 'syncState', 'non connecté']],
  ['feedback-panel', 'account', true, 'Retour test', null, ['span', 'feedbackState', 'non envoyé']],
  ['history-panel', 'account', true, 'Historique local', null, ['div']],
  ['memory-panel', 'assistant', true, 'RecallSmith / Obsidian', null, ['button', 'memoryBtn', 'Générer']],
];

// Ids of the element map, by area; members that are class lookups or
// renamed fields are listed apart.
const ELEMENT_MAP = {
  shell: ['appShell', 'prepareBtn', 'scanBtn', 'checkBtn', 'saveBtn', 'topAccountBtn', 'printReportRoot'],
  journey: ['essentialJourney', 'essentialAnalyzeStep', 'essentialAnalyzeState', 'essentialAnalyzeDetail', 'essentialAnalyzeBtn', 'essentialTestStep', 'essentialTestState', 'essentialTestDetail', 'essentialTestBtn', 'essentialProofStep', 'essentialProofState', 'essentialProofDetail', 'essentialProofBtn', 'essentialDecision', 'essentialDecisionHeadline', 'essentialDecisionStatus', 'essentialDecisionFact', 'essentialDecisionTrend', 'essentialDecisionAction', 'essentialDecisionLimit'],
  region: ['workspacePrerequisite', 'workspacePrerequisiteText', 'workspaceContent'],
  rail: ['workspaceTitle', 'workspaceSubtitle', 'workspaceSectionSelect', 'workspaceSectionPrevBtn', 'workspaceSectionNextBtn', 'desktopManifestText', 'installedVersionText', 'resultsJumpBtn'],
  summary: ['topMachineKey', 'topCpuText', 'topRamText', 'topGpuText', 'topVramText', 'topOsText', 'topOllamaText'],
  quick: ['quickActionText', 'quickActionDetail', 'quickActionBtn', 'quickModelText', 'quickModelDetail', 'quickMomentText', 'quickMomentDetail', 'quickProofText', 'quickProofDetail', 'quickUpgradeText', 'quickUpgradeDetail'],
  status: ['statusText', 'sourceText', 'scoreText'],
  monitor: ['operationMonitor', 'operationMonitorTitle', 'operationMonitorLines', 'operationJumpBtn', 'cancelOperationBtn'],
  release: ['releaseRefreshBtn', 'selfTestBtn', 'copyBetaReportBtn', 'topCopyWindowsRecipeBtn', 'topDownloadWindowsRecipeBtn', 'releaseTitle', 'releaseText', 'releaseDownloadBtn', 'selfTestResult'],
  sticky: ['stickyActionText', 'stickyActionDetail', 'stickyActionBtn'],
  machine: ['machineKey', 'cpuText', 'ramText', 'gpuText', 'vramText', 'osText', 'ollamaText', 'hardwareDoctorBox', 'wslStateText', 'wslDetailText', 'installWslBtn', 'copyWslCommandBtn'],
  image: ['imageReadinessState', 'imageReadinessBox', 'imageReadinessBoundary', 'imageInstallHandoffBox', 'imageRuntimeProbeBox', 'imageRuntimeProbeResult', 'imageRuntimePort', 'probeImageRuntimeBtn', 'imageBenchmarkBox', 'imageBenchmarkHeadline', 'imageBenchmarkSummary', 'imageBenchmarkState', 'imageBenchmarkFacts', 'prepareImageBenchmarkBtn', 'imageCheckpointSelect', 'runImageBenchmarkBtn', 'cancelImageBenchmarkBtn', 'imageModelLibraryState', 'imageLibraryPacksPanel', 'imageLibraryInstalledPanel', 'imageLibraryTransferPanel', 'imageModelCatalogList', 'imageModelInventorySummary', 'imageModelInventoryList', 'inspectImageModelLibraryBtn', 'imageModelDownloadBox', 'imageModelDownloadProgress', 'imageModelDownloadProgressText', 'cancelImageModelDownloadBtn', 'imageWorkflowExportReceipt', 'assessImageReadinessBtn', 'launchComfyInstallerBtn', 'openComfyDocsBtn'],
  verdict: ['verdictBox', 'upgradeList', 'buyingList', 'buyingCount', 'actionList', 'actionCount', 'decisionPackState', 'decisionPackBox', 'copyDecisionPackBtn', 'copyShoppingListBtn', 'saveDecisionPackBtn'],
  fieldTest: ['fieldTestState', 'fieldTestProfileSelect', 'fieldTestBox', 'continueFieldTestBtn', 'copyFieldTestBtn', 'copyFieldTestJsonBtn', 'downloadFieldTestJsonBtn'],
  digitalTwin: ['upgradeImpactState', 'upgradeImpactBox', 'copyUpgradeImpactBtn', 'digitalTwinScenarioName', 'digitalTwinGpuSelect', 'digitalTwinRamSelect', 'digitalTwinStorageSelect', 'digitalTwinPsuInput', 'digitalTwinPsuPurchaseInput', 'digitalTwinCaseClearanceInput', 'digitalTwinGpuLengthInput', 'digitalTwinAirflowSelect', 'digitalTwinCoolingPurchaseInput', 'simulateDigitalTwinBtn', 'saveDigitalTwinBtn', 'restoreDigitalTwinBtn', 'copyDigitalTwinJsonBtn', 'copyDigitalTwinMarkdownBtn', 'downloadDigitalTwinJsonBtn', 'downloadDigitalTwinMarkdownBtn', 'pdfDigitalTwinBtn'],
  models: ['modelList', 'modelCount', 'blockedList', 'blockedCount', 'newModelList', 'newModelCount', 'catalogState', 'catalogBox', 'refreshCatalogBtn', 'copyCatalogReportBtn', 'installedList', 'installedCount', 'commandList', 'commandCount'],
  prepare: ['preparePanelBtn', 'oldPortablePresetBtn', 'prepareState', 'prepareBox', 'pdfReportBtn', 'firstTestState', 'firstTestBox', 'arenaState', 'arenaBox', 'runArenaBtn', 'copyArenaBtn', 'clearArenaRunBtn'],
  privateWorkload: ['privateWorkloadState', 'privateWorkloadPackSelect', 'privateWorkloadCustomFields', 'privateWorkloadCustomPrompt', 'privateWorkloadRequiredTerms', 'privateWorkloadModelList', 'privateWorkloadBox', 'runPrivateWorkloadBtn', 'copyPrivateWorkloadBtn', 'clearPrivateWorkloadBtn'],
  operation: ['operationPanel', 'operationState', 'operationConsole', 'cancelOperationPanelBtn'],
  benchmark: ['benchmarkBtn', 'syncBenchmarkBtn', 'benchmarkModelInput', 'benchmarkModelOptions', 'benchmarkPreflight', 'benchmarkPromptInput', 'benchmarkResult'],
  autopilot: ['modelAutopilotState', 'modelAutopilotBox', 'runModelAutopilotBtn', 'applyModelAutopilotBtn', 'rollbackModelAutopilotBtn', 'flightRecorderState', 'flightRecorderBox', 'saveFlightReferenceBtn', 'compareFlightReferenceBtn', 'restoreFlightReferenceBtn', 'copyFlightRecorderJsonBtn', 'copyFlightRecorderMarkdownBtn'],
  comparison: ['privateMachineComparisonState', 'privateMachineComparisonBox', 'privateMachineCardASlot', 'privateMachineCardBSlot', 'privateMachineCardAInput', 'privateMachineCardBInput', 'useCurrentMachineCardBtn', 'importMachineCardABtn', 'importMachineCardBBtn', 'privateMachineOwnerConsent', 'comparePrivateMachinesBtn', 'copyPrivateMachineComparisonBtn', 'resetPrivateMachineComparisonBtn'],
  benchmarkHistory: ['exportMeasurementBtn', 'newMeasurementSessionBtn', 'measurementSessionState', 'benchmarkHistoryState', 'benchmarkHistoryBox', 'copyBenchmarkHistoryBtn', 'clearBenchmarkHistoryBtn', 'benchmarkHistoryBrevantBox', 'copyBrevantBenchmarkHistoryBtn', 'clearBrevantBenchmarkHistoryBtn', 'parlavelState', 'parlavelDestination', 'parlavelBox', 'parlavelConsent', 'parlavelNetworkState', 'parlavelNetworkConsent', 'prepareParlavelBtn', 'prepareParlavelTestBtn', 'approveParlavelBtn', 'exportParlavelBtn', 'syncParlavelBtn', 'submitParlavelBtn', 'revokeParlavelRemoteBtn', 'revokeParlavelBtn', 'rotateParlavelBtn', 'resultsConsoleBtn'],
  workshop: ['workshopState', 'workshopContextRule', 'workshopProposeBtn', 'workshopStartBtn', 'workshopStopBtn', 'workshopExportBtn', 'workshopTotal', 'workshopBox', 'workshopResult'],
  lineCrafter: ['lineCrafterState', 'lineCrafterInput', 'lineCrafterResult', 'lineCrafterFromBenchmarkBtn', 'lineCrafterFromChatBtn', 'lineCrafterOptimizeBtn', 'lineCrafterUseBenchmarkBtn', 'lineCrafterUseChatBtn', 'lineCrafterSaveMemoryBtn', 'promptLibraryState', 'promptLibraryList', 'copyPromptLibraryBtn', 'clearPromptLibraryBtn'],
  agentDoctor: ['agentRuntimeDoctorState', 'agentRuntimeDoctorBox', 'agentRuntimeSecurityConsent', 'inspectAgentRuntimeBtn', 'copyAgentRuntimeDoctorBtn'],
  chat: ['chatPresetBox', 'chatModelInput', 'chatPromptInput', 'chatSendBtn', 'chatCopyBtn', 'chatMemoryBtn', 'chatResult', 'chatHistoryState', 'chatHistoryBox', 'copyChatHistoryBtn', 'clearChatHistoryBtn'],
  memory: ['memoryBtn', 'copyBtn', 'downloadBtn', 'vaultBtn', 'openVaultBtn', 'vaultResult', 'memoryText'],
  workstacks: ['workstackComposerState', 'workstackSelectedCard', 'workstackPriority', 'workstackLocalContext', 'workstackComposerBox', 'compileWorkstackBtn', 'copyWorkstackJsonBtn', 'copyWorkstackMarkdownBtn', 'clearWorkstackBtn', 'boardObserverState', 'boardObserverUrl', 'boardObserverBoardId', 'boardObserverApiKey', 'boardObserverBox', 'observeBoardBtn', 'copyBoardSnapshotBtn', 'clearBoardObserverBtn', 'capabilityRouterState', 'capabilityRouterObjective', 'capabilityRouterBox', 'routeCapabilitiesBtn', 'copyCapabilityRouterJsonBtn', 'copyCapabilityRouterMarkdownBtn', 'clearCapabilityRouterBtn'],
  trialWorks: ['trialWorksState', 'trialWorksBenchmark', 'trialWorksClaimLevel', 'trialWorksSeedCount', 'trialWorksStacks', 'trialWorksExecutionDetails', 'trialWorksExecutionSummary', 'trialWorksBox', 'compileTrialWorksBtn', 'copyTrialWorksJsonBtn', 'copyTrialWorksProtocolBtn', 'clearTrialWorksBtn', 'trialWorksVaultState', 'trialWorksVaultBox', 'sealTrialWorksVaultBtn', 'refreshTrialWorksVaultBtn', 'clearTrialWorksVaultBtn', 'trialWorksSandboxState', 'trialWorksSandboxBox', 'prepareTrialWorksSandboxBtn', 'refreshTrialWorksSandboxBtn', 'clearTrialWorksSandboxBtn', 'trialWorksIsolationState', 'trialWorksIsolationBox', 'probeTrialWorksIsolationBtn', 'trialWorksRuntimeState', 'trialWorksRuntimeBox', 'probeTrialWorksRuntimeBtn', 'copyTrialWorksRuntimeCommandBtn', 'trialWorksRunnerState', 'trialWorksRunnerBox', 'runTrialWorksPilotBtn', 'trialWorksCandidateState', 'trialWorksCandidateModel', 'trialWorksCandidateDuration', 'trialWorksCandidateBox', 'runTrialWorksCandidateBtn', 'trialWorksStackArenaDetails', 'trialWorksStackArenaState', 'trialWorksStackTask', 'trialWorksStackPreset', 'trialWorksStackLabel', 'trialWorksStackTargetRuns', 'trialWorksStackMonthlyCost', 'trialWorksStackHardwareCost', 'trialWorksStackStages', 'compileTrialWorksStackBtn', 'exportTrialWorksStackBtn', 'copyTrialWorksStackBriefBtn', 'trialWorksStackPlanBox', 'trialWorksStackTimer', 'startTrialWorksStackTimerBtn', 'stopTrialWorksStackTimerBtn', 'resetTrialWorksStackTimerBtn', 'trialWorksStackInterventions', 'trialWorksStackManualEdits', 'trialWorksStackPermissionClicks', 'trialWorksStackQuotaUnit', 'trialWorksStackQuotaBefore', 'trialWorksStackQuotaAfter', 'trialWorksStackApiCost', 'trialWorksStackEnergyWh', 'trialWorksStackEnergyRate', 'trialWorksStackArtifactConsent', 'evaluateTrialWorksStackBtn', 'trialWorksStackRunsBox', 'trialWorksStackScoreboardBox', 'trialWorksStackCompassDetails', 'trialWorksStackCompassState', 'trialWorksStackCompassBox', 'compileTrialWorksStackCompassBtn', 'copyTrialWorksStackCompassBtn', 'trialWorksFinishReviewDetails', 'trialWorksFinishReviewState', 'trialWorksFinishReviewRun', 'trialWorksFinishVisualCoherence', 'trialWorksFinishInteractionClarity', 'trialWorksFinishDesktop', 'trialWorksFinishMobile', 'trialWorksFinishResponsiveness', 'trialWorksFinishArtifactAck', 'trialWorksFinishLimitsAck', 'trialWorksFinishScoreAck', 'trialWorksFinishReviewBox', 'recordTrialWorksFinishReviewBtn', 'copyTrialWorksFinishReviewBtn', 'copyTrialWorksStackRunBtn', 'copyTrialWorksStackScoreboardBtn', 'clearTrialWorksStackRunsBtn'],
  workstackArena: ['workstackArenaState', 'workstackArenaCandidate', 'workstackArenaDuration', 'workstackArenaQuotaConsent', 'workstackArenaExecutionConsent', 'workstackArenaBox', 'runWorkstackArenaBtn', 'copyWorkstackArenaBtn', 'clearWorkstackArenaBtn', 'workstackReviewPanel', 'workstackReviewState', 'workstackReviewDecision', 'workstackReviewReason', 'workstackReviewReceiptAck', 'workstackReviewLimitsAck', 'workstackReviewBox', 'recordWorkstackReviewBtn', 'copyWorkstackReviewBtn', 'clearWorkstackReviewBtn'],
  evidence: ['evidenceLedgerState', 'evidenceLedgerSource', 'evidenceLedgerBox', 'appendEvidenceBtn', 'refreshEvidenceLedgerBtn', 'copyEvidenceLedgerBtn', 'downloadEvidenceLedgerBtn', 'clearEvidenceLedgerBtn', 'proofExportDetails', 'proofExportState', 'proofExportBox', 'exportBrevantProofBtn', 'verifyBrevantProofBtn', 'verifyBrevantProofInput', 'createVerifyLinkBtn', 'verifyLinkBox', 'verifyLinkField', 'copyVerifyLinkBtn', 'verifyLinkQr'],
  passport: ['capabilityPassportState', 'capabilityPassportBox', 'generateCapabilityPassportBtn', 'copyCapabilityPassportBtn', 'downloadCapabilityPassportBtn', 'localCapabilityBridgeState', 'localCapabilityBridgeBox', 'startLocalCapabilityBridgeBtn', 'localCapabilityClientSelect', 'copyLocalCapabilityClientConfigBtn', 'copyLocalCapabilityTokenBtn', 'copyLocalCapabilityBridgeBtn', 'refreshLocalCapabilityBridgeBtn', 'stopLocalCapabilityBridgeBtn', 'strategyBridgeState', 'strategyBridgeBox', 'copyStrategyBridgeJsonBtn', 'downloadStrategyBridgeJsonBtn', 'copyStrategyBridgeMdBtn'],
  actionLane: ['localActionLaneState', 'localActionLaneBox', 'localActionClientSelect', 'localActionExportDestination', 'startLocalActionLaneBtn', 'copyLocalActionConfigBtn', 'copyLocalActionTokenBtn', 'copyLocalActionControlTokenBtn', 'refreshLocalActionLaneBtn', 'stopLocalActionLaneBtn', 'localActionQueue'],
  account: ['pairBtn', 'openPairBtn', 'claimBtn', 'syncBtn', 'shareReportBtn', 'revokeShareReportBtn', 'refreshUpdatesBtn', 'disconnectBtn', 'pairBox', 'syncState', 'syncResult', 'updatesList', 'feedbackBtn', 'feedbackCategory', 'feedbackMessage', 'feedbackState', 'feedbackResult', 'copyHistoryBtn', 'refreshHistoryBtn', 'clearHistoryBtn', 'historyList'],
  readiness: ['readinessState', 'readinessBox', 'copyReadinessSummaryBtn', 'copyReadinessBtn', 'copyProofCardBtn', 'downloadProofCardBtn', 'proofConnectMcpBtn', 'saveReadinessMemoryBtn', 'saveReadinessAccountBtn', 'shareReadinessBtn', 'pdfReadinessBtn', 'copyWindowsRecipeBtn', 'downloadWindowsRecipeBtn'],
  renamed: ['longContextToggle', 'longContextSize'],
};
const MAP_CLASSES = {
  quickDecisionStrip: 'quick-decision-strip', quickMomentCell: 'quick-moment-cell', workspaceNav: 'workspace-nav',
  stickyActionStrip: 'sticky-action-strip', readinessPanel: 'readiness-panel', benchmarkPanel: 'benchmark-panel',
  workshopPanel: 'workshop-panel', lineCrafterPanel: 'linecrafter-panel', chatPanel: 'chat-panel',
};

// Ids named by the document's own layout, or read directly by the other scripts.
const OTHER_IDS = [
  'workspaceOverviewBtn', 'workspaceMachineBtn', 'workspaceModelsBtn', 'workspaceTestsBtn', 'workspaceAssistantBtn',
  'workspaceWorkflowsBtn', 'workspaceAccountBtn', 'railSections', 'pageCrumbTab', 'pageCrumbSection',
  'homeInstruments', 'instVram', 'instGpu', 'instRam', 'instCpu', 'instModels', 'instRuntime', 'instSpeed',
  'instSpeedModel', 'essentialJourneyTitle', 'featureIndex', 'featureIndexTitle', 'featureIndexCount',
  'featureIndexGrid', 'parlavelTitle', 'agentAdapterPolicyDetails', 'agentAdapterPolicySummary',
  'agentAdapterPolicyState', 'agentAdapterPolicyBox', 'loadAgentAdapterPolicyBtn', 'copyAgentAdapterPolicyJsonBtn',
  'copyAgentAdapterPolicySummaryBtn',
];

// ---------------------------------------------------------------- tests

describe('document', () => {
  test('is a well-formed French HTML5 document with the head in order', () => {
    assert.match(doc.doctype ?? '', /^<!DOCTYPE html>$/i);
    const [html, ...rest] = elements(doc);
    assert.equal(rest.length, 0);
    assert.equal(html.tag, 'html');
    assert.equal(html.attrs.get('lang'), 'fr');
    const [head, body] = elements(html);
    assert.deepEqual(elements(html).map((e) => e.tag), ['head', 'body']);
    const got = elements(head).map((e) => [e.tag, Object.fromEntries(e.attrs), e.tag === 'title' ? text(e) : undefined]);
    assert.deepEqual(got, [
      ['meta', { charset: 'UTF-8' }, undefined],
      ['meta', { name: 'viewport', content: 'width=device-width, initial-scale=1.0' }, undefined],
      ['title', {}, 'Korvanta Vovaz Helmora'],
      ['link', { rel: 'stylesheet', href: './styles.css' }, undefined],
      ['link', { rel: 'stylesheet', href: './interface.css', media: 'screen' }, undefined],
    ]);
    const kids = elements(body);
    assert.equal(kids[0].tag, 'main');
    assert.equal(kids[0].attrs.get('id'), 'appShell');
    assert.deepEqual(Object.fromEntries(kids[1].attrs), { id: 'printReportRoot', class: 'print-report-root', 'aria-hidden': 'true' });
    assert.equal(kids[1].children.length, 0);
    assert.equal(kids.length, 2 + SCRIPTS.length);
  });

  test('ends with the eleven classic scripts, in order, in the form the staging step recognises', () => {
    const body = elements(elements(doc)[0])[1];
    const scripts = elements(body).slice(2);
    assert.deepEqual(scripts.map((s) => s.tag), SCRIPTS.map(() => 'script'));
    assert.deepEqual(scripts.map((s) => Object.fromEntries(s.attrs)), SCRIPTS.map((src) => ({ src: `./${src}` })));
    for (const s of scripts) assert.equal(text(s), '');
    const tags = source.match(/<script\b[^>]*>[\s\S]*?<\/script>/g);
    assert.deepEqual(tags, SCRIPTS.map((src) => `<script src="./${src}"></script>`));
  });

  test('carries no inline script, style, handler, javascript: URL, form or dialog', () => {
    for (const el of all) {
      const where = `<${el.tag}> line ${el.line}`;
      assert.ok(!el.attrs.has('style'), `style attribute on ${where}`);
      for (const [name, value] of el.attrs) {
        assert.ok(!/^on/.test(name), `${name} handler on ${where}`);
        assert.ok(!/^\s*javascript:/i.test(value), `javascript: URL in ${name} on ${where}`);
      }
      assert.ok(!['style', 'form', 'dialog', 'iframe', 'base', 'img'].includes(el.tag), `${where} is not allowed`);
      if (el.tag === 'script') assert.ok(el.attrs.has('src') && text(el) === '', `inline script at ${where}`);
    }
  });

  test('gives every id once', () => {
    const repeated = [...byId].filter(([, list]) => list.length > 1).map(([id, list]) => `${id} (lines ${list.map((e) => e.line)})`);
    assert.deepEqual(repeated, []);
  });

  test('has every id of the element map, the layout and the adapter-policy script', () => {
    const missing = [...Object.values(ELEMENT_MAP).flat(), ...OTHER_IDS].filter((id) => !$(id));
    assert.deepEqual(missing, []);
    for (const [member, cls] of Object.entries(MAP_CLASSES)) assert.ok(byClass(cls).length >= 1, `${member}: no .${cls}`);
    const policy = $('agentAdapterPolicyDetails');
    assert.equal(policy.tag, 'details');
    assert.ok(isInside(policy, byClass('capability-router-panel')[0]));
  });
});

describe('shell', () => {
  const shell = $('appShell');

  test('root starts in the essential view on the overview, with its regions in order', () => {
    assert.deepEqual(classes(shell), ['app-shell', 'mode-essential']);
    assert.equal(shell.attrs.get('data-workspace-tab'), 'overview');
    for (const name of ['data-workspace-section', 'data-scanned', 'data-scan-ready', 'data-essential-step', 'data-primary-action']) {
      assert.ok(!shell.attrs.has(name), name);
    }
    const [rail, main] = elements(shell);
    assert.equal(elements(shell).length, 2);
    assert.deepEqual([rail.tag, classes(rail)], ['aside', ['helmora-rail']]);
    assert.deepEqual([main.tag, classes(main)], ['div', ['helmora-main']]);
    const regions = elements(main).map((e) => `${e.tag}.${classes(e).join('.')}`);
    assert.deepEqual(regions, [
      'div.helmora-head', 'section.home-instruments', 'section.essential-journey', 'section.feature-index',
      'section.quick-decision-strip.legacy-decision-state', 'section.status-strip', 'section.operation-monitor.is-idle',
      'section.release-strip.advanced-panel', 'section.sticky-action-strip', 'section.hero-insights.advanced-panel',
      'section.workspace-region',
    ]);
    const head = elements(main)[0];
    assert.deepEqual(elements(head).map((e) => `${e.tag}.${classes(e).join('.')}`), ['header.topbar', 'section.machine-summary-strip']);
    assert.equal(elements(head)[1].attrs.get('aria-label'), 'Machine détectée');
    assert.ok(byClass('sticky-action-strip')[0].attrs.has('hidden'));
    assert.equal(byClass('quick-decision-strip')[0].attrs.get('aria-hidden'), 'true');
  });

  test('rail holds the seven tabs with their icons, the section stepper and the foot', () => {
    const tabs = all.filter((e) => e.attrs.has('data-workspace-tab-target'));
    assert.deepEqual(tabs.map((b) => [b.attrs.get('id'), b.attrs.get('data-workspace-tab-target'), clean(text(b))]), TABS);
    tabs.forEach((b, i) => {
      assert.equal(b.tag, 'button');
      assert.equal(b.attrs.get('type'), 'button');
      assert.equal(b.attrs.get('role'), 'tab');
      assert.equal(b.attrs.get('aria-controls'), 'workspaceContent');
      assert.equal(b.attrs.get('aria-selected'), i === 0 ? 'true' : 'false');
      assert.equal(b.attrs.get('tabindex'), i === 0 ? undefined : '-1');
      const svg = elements(b)[0];
      assert.deepEqual([svg.tag, classes(svg), svg.attrs.get('viewbox'), svg.attrs.get('aria-hidden')], ['svg', ['rail-icon'], '0 0 24 24', 'true']);
    });
    assert.ok(hasClass(tabs[5], 'advanced-workspace-tab'));
    assert.equal(tabs[5].attrs.get('title'), 'Fonctions expertes séparées du parcours essentiel');
    const list = tabs[0].parent;
    assert.ok(hasClass(list, 'workspace-tabs'));
    assert.equal(list.attrs.get('role'), 'tablist');
    assert.equal(list.attrs.get('aria-label'), 'Naviguer dans le helmora');
    const nav = byClass('workspace-nav')[0];
    assert.equal(nav.tag, 'nav');
    assert.equal(nav.attrs.get('aria-label'), 'Espaces du helmora');
    assert.deepEqual(elements(nav).map((e) => classes(e)[0]), ['workspace-nav-heading', 'workspace-tabs', 'workspace-section-nav', 'rail-sections']);
    assert.equal(elements($('workspaceSectionSelect')).length, 0);
    assert.equal($('workspaceSectionSelect').attrs.get('aria-label'), 'Afficher une section');
    assert.equal(elements($('railSections')).length, 0);
    for (const [id, glyph, label] of [['workspaceSectionPrevBtn', '‹', 'Section précédente'], ['workspaceSectionNextBtn', '›', 'Section suivante']]) {
      const b = $(id);
      assert.deepEqual([text(b), b.attrs.get('aria-label'), b.attrs.get('title')], [glyph, label, label]);
    }
  });

  test('home blocks, strips and workspace region carry their texts', () => {
    const texts = {
      workspaceTitle: 'Accueil', workspaceSubtitle: 'Décider quoi faire', pageCrumbTab: 'Accueil', pageCrumbSection: '',
      resultsJumpBtn: 'Mes résultats', installedVersionText: 'Version installée : identification en cours',
      desktopManifestText: 'Application locale - catalogue Korvanta.', topMachineKey: 'Pas encore scannée',
      topCpuText: '--', topOllamaText: '--', instVram: '—', instGpu: 'GPU non analysé', instCpu: 'CPU non analysé',
      instRuntime: 'Runtime non analysé', instSpeedModel: 'Aucun test mesuré',
      essentialJourneyTitle: 'Analyser, tester, prouver', essentialAnalyzeState: 'À faire',
      essentialTestBtn: 'Analyse requise', essentialProofBtn: 'Mesure requise',
      essentialDecisionHeadline: 'Mesure requise', essentialDecisionAction: "Mesurer avant d'agir.",
      featureIndexTitle: 'Espaces de travail', featureIndexCount: '', quickActionText: 'Scanner ce PC',
      quickMomentText: 'Catalogue vivant', statusText: 'Prêt à scanner', sourceText: 'local', scoreText: '--',
      operationMonitorTitle: 'Aucune opération en cours',
      operationMonitorLines: "Les téléchargements, installations et tests apparaîtront ici dès qu'une action démarre.",
      cancelOperationBtn: 'Annuler', operationJumpBtn: 'Voir console', releaseTitle: 'Version non vérifiée',
      releaseDownloadBtn: 'Voir les téléchargements', topCopyWindowsRecipeBtn: 'Copier recette',
      selfTestResult: 'Auto-test non lancé.', stickyActionBtn: 'Lancer',
      workspacePrerequisiteText: "Identifiez d'abord le matériel, Ollama et les modèles locaux.",
      operationConsole: 'Aucune installation lancée.',
    };
    for (const [id, want] of Object.entries(texts)) assert.equal(clean(text($(id))), want, id);
    assert.equal(clean(text($('prepareBtn'))), 'Analyser ce PC scan matériel + modèles');
    assert.equal(clean(text(byClass('hero-copy')[0])), "Korvanta Vovaz Helmora Votre PC est-il prêt pour l'IA locale ? Scannez la machine, testez un modèle local, puis gardez une preuve datée et traçable.");
    for (const id of ['checkBtn', 'saveBtn', 'essentialTestBtn', 'essentialProofBtn', 'cancelOperationBtn', 'topCopyWindowsRecipeBtn', 'topDownloadWindowsRecipeBtn']) {
      assert.ok($(id).attrs.has('disabled'), `${id} starts disabled`);
    }
    const steps = [['essentialAnalyzeStep', 'is-current', 'current'], ['essentialTestStep', 'is-locked', 'locked'], ['essentialProofStep', 'is-locked', 'locked']];
    for (const [id, cls, state] of steps) {
      assert.deepEqual([classes($(id)), $(id).attrs.get('data-step-state')], [['essential-step', cls], state]);
    }
    assert.equal($('essentialAnalyzeBtn').attrs.get('data-primary-command'), 'analyze');
    for (const id of ['essentialDecision', 'workspacePrerequisite']) assert.ok($(id).attrs.has('hidden'), `${id} hidden`);
    const [analyse] = elements($('workspacePrerequisite')).filter((e) => e.tag === 'button');
    assert.ok(analyse.attrs.has('data-run-analysis'));
    assert.equal(analyse.attrs.get('data-primary-command'), 'analyze');
    const download = $('releaseDownloadBtn');
    assert.equal(download.tag, 'a');
    assert.ok(/^https:\/\//.test(download.attrs.get('href')));
    assert.equal(download.attrs.get('href'), download.attrs.get('data-open-url'));
    assert.deepEqual(classes($('operationMonitor')), ['operation-monitor', 'is-idle']);
    assert.equal(byClass('instrument').length, 4);
  });
});

describe('panels', () => {
  const content = $('workspaceContent');

  test('the content grid holds exactly the feature panels, in order', () => {
    assert.deepEqual(classes(content), ['grid']);
    assert.equal(content.attrs.get('role'), 'tabpanel');
    assert.equal(content.attrs.get('aria-labelledby'), 'workspaceOverviewBtn');
    const panels = elements(content);
    assert.ok(panels.every((p) => p.tag === 'article' && hasClass(p, 'panel') && p.attrs.has('data-workspace')));
    assert.deepEqual(panels.map((p) => classes(p)[1]), PANELS.map((row) => row[0]));
    const outside = all.filter((e) => hasClass(e, 'panel') && e.parent !== content);
    assert.deepEqual(outside.map((e) => e.line), []);
  });

  for (const [cls, workspaces, advanced, heading, subtitle, badge] of PANELS) {
    test(`${cls}: frame, workspaces and title row`, () => {
      const found = byClass(cls).filter((e) => e.tag === 'article');
      assert.equal(found.length, 1);
      const [panel] = found;
      assert.equal(panel.attrs.get('data-workspace'), workspaces);
      assert.equal(hasClass(panel, 'advanced-panel'), advanced);
      const [title] = elements(panel);
      assert.deepEqual([title.tag, classes(title)], ['div', ['panel-title']]);
      const [h2, mark, ...extra] = elements(title);
      assert.equal(extra.length, 0);
      assert.equal(h2.tag, 'h2');
      assert.equal(ownText(h2), heading);
      const small = elements(h2).filter((e) => e.tag === 'small');
      assert.deepEqual(small.map((s) => text(s)), subtitle ? [subtitle] : []);
      const [tag, id, label] = badge;
      assert.equal(mark.tag, tag);
      if (tag !== 'div') {
        assert.equal(mark.attrs.get('id'), id ?? undefined);
        assert.equal(clean(text(mark)), label);
      } else {
        assert.ok(elements(mark).length > 1 && elements(mark).every((b) => b.tag === 'button'));
      }
    });
  }

  test('the blocks the shell and the stylesheets reach inside panels exist', () => {
    const inPanel = (id, cls) => assert.ok(isInside($(id), byClass(cls)[0]), `${id} inside .${cls}`);
    assert.equal(byClass('operation-panel')[0], $('operationPanel'));
    assert.ok(hasClass(byClass('upgrade-impact-panel')[0], 'upgrade-digital-twin-panel'));
    inPanel('upgradeList', 'verdict-panel');
    inPanel('readinessBox', 'readiness-panel');
    for (const id of ['copyProofCardBtn', 'downloadProofCardBtn', 'proofConnectMcpBtn', 'verifyLinkBox', 'verifyLinkQr', 'workstackReviewPanel', 'trialWorksFinishReviewDetails']) {
      assert.ok($(id).attrs.has('hidden'), `${id} starts hidden`);
    }
    const parlavel = byClass('parlavel')[0];
    assert.equal(parlavel.tag, 'section');
    assert.equal(parlavel.attrs.get('aria-labelledby'), 'parlavelTitle');
    assert.ok(isInside(parlavel, byClass('benchmark-history-panel')[0]));
    const tabs = all.filter((e) => e.attrs.has('data-image-library-tab')).map((e) => e.attrs.get('data-image-library-tab'));
    assert.deepEqual(tabs, ['packs', 'installed', 'transfer']);
    const profiles = all.filter((e) => e.attrs.has('data-test-profile')).map((e) => [e.attrs.get('data-test-profile'), text(e)]);
    assert.deepEqual(profiles, [['simple', 'Question simple'], ['summary', 'Résumé'], ['code', 'Code'], ['french', 'Français'], ['reasoning', 'Raisonnement court'], ['memory', 'Mémoire Obsidian']]);
    assert.equal($('verifyBrevantProofInput').attrs.get('type'), 'file');
    assert.equal($('longContextToggle').attrs.get('type'), 'checkbox');
    assert.ok($('longContextSize').attrs.has('disabled'));
    for (const el of all.filter((e) => e.attrs.has('data-open-feature'))) {
      assert.ok(['passport', 'board', 'workstack', 'router', 'trialworks', 'bridge', 'benchmark', 'linecrafter'].includes(el.attrs.get('data-open-feature')));
    }
  });

  test('every button states its type', () => {
    const untyped = all.filter((e) => e.tag === 'button' && e.attrs.get('type') !== 'button').map((e) => e.line);
    assert.deepEqual(untyped, []);
  });
});

describe('page scripts', () => {
  const appDir = join(root, 'ui', 'app');
  const files = existsSync(appDir) ? readdirSync(appDir, { recursive: true }).filter((f) => f.endsWith('.js')).sort() : [];

  test('every id the page scripts look up exists in the document', { skip: files.length === 0 && 'no ui/app/*.js yet' }, () => {
    const wanted = new Map();
    const note = (id, file) => wanted.set(id, wanted.get(id) ?? file);
    for (const file of files) {
      const code = readFileSync(join(appDir, file), 'utf8');
      for (const m of code.matchAll(/(?:\$|getElementById)\(\s*(["'`])([A-Za-z][\w-]*)\1\s*\)/g)) note(m[2], file);
      const list = code.match(/const (?:ELEMENT_)?IDS = \[([\s\S]*?)\];/);
      if (list) for (const m of list[1].matchAll(/["']([A-Za-z][\w-]*)["']/g)) note(m[1], file);
    }
    const missing = [...wanted].filter(([id]) => !$(id)).map(([id, file]) => `${id} (${file})`);
    assert.deepEqual(missing, []);
  });
});
