// The markup of the workstack and agent-policy panels in ui/index.html, as
// the page shows it before any script runs: every text of the board, composer,
// router, adapter policy, arena, review and doctor panels, in document order,
// with the fields' attributes and the controls' initial disabled and hidden
// states.
// Each panel is read as one flat list: a text, or a marker for an element
// that carries an id, a control or a link button.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const html = readFileSync(join(root, 'ui', 'index.html'), 'utf8');

const ATTRIBUTES = ['type', 'placeholder', 'autocomplete', 'spellcheck', 'aria-describedby', 'value', 'rows'];
const FLAGS = ['disabled', 'hidden', 'selected', 'checked', 'open'];
const CONTROLS = new Set(['button', 'input', 'select', 'option', 'textarea', 'details', 'summary', 'fieldset', 'legend', 'code']);

function attributes(text) {
  const found = new Map();
  for (const m of text.matchAll(/([^\s=/>]+)(?:\s*=\s*"([^"]*)")?/g)) found.set(m[1], m[2] ?? '');
  return found;
}

// One panel article, from its opening tag to its closing one (articles do not nest).
function article(cls) {
  const start = html.indexOf(`<article class="panel ${cls}`);
  assert.ok(start >= 0, cls);
  const end = html.indexOf('</article>', start);
  return html.slice(start, end);
}

// The flat list of an article: texts, and for each element with an id, each
// control and each link button a marker "tag#id attr=value … flag".
function flat(source) {
  const items = [];
  const tag = /<\/?([a-z0-9]+)((?:\s+[^\s=/>]+(?:\s*=\s*"[^"]*")?)*)\s*\/?>/gi;
  let pos = 0;
  for (;;) {
    tag.lastIndex = pos;
    const m = tag.exec(source);
    const text = source.slice(pos, m ? m.index : source.length).replace(/\s+/g, ' ').trim();
    if (text) items.push(text);
    if (!m) break;
    pos = tag.lastIndex;
    if (m[0].startsWith('</') || m[1] === 'article') continue;
    const name = m[1].toLowerCase();
    const attrs = attributes(m[2]);
    if (!attrs.has('id') && !CONTROLS.has(name) && !attrs.has('data-open-feature')) continue;
    const parts = [name + (attrs.has('id') ? '#' + attrs.get('id') : '')];
    if (attrs.has('data-open-feature')) parts.push('feature=' + attrs.get('data-open-feature'));
    for (const key of ATTRIBUTES) if (attrs.has(key)) parts.push(`${key}=${attrs.get(key)}`);
    for (const flag of FLAGS) if (attrs.has(flag)) parts.push(flag);
    if (attrs.has('id') && attrs.has('class')) parts.push('.' + attrs.get('class').split(/\s+/).join('.'));
    items.push(parts.join(' '));
  }
  return items;
}

const NOTE = 'aria-describedby=boardObserverPrivacy';

const PANELS = {
  'board-observer-panel': [
    'Lire un board', 'Board Observer', 'span#boardObserverState', 'non configuré',
    'Observer un board Planka sans agir',
    'span#boardObserverPrivacy',
    "La clé est envoyée uniquement à l'instance indiquée, gardée en mémoire le temps de la lecture puis effacée du formulaire. Aucun commentaire, déplacement ou lancement d'agent.",
    'Instance Planka', `input#boardObserverUrl type=url placeholder=https://planka.example.org autocomplete=off spellcheck=false ${NOTE}`,
    'Identifiant du board', `input#boardObserverBoardId type=text placeholder=1357158568008091264 autocomplete=off spellcheck=false ${NOTE}`,
    'Clé API éphémère', `input#boardObserverApiKey type=password placeholder=X-Api-Key autocomplete=off spellcheck=false ${NOTE}`,
    'div#boardObserverBox .board-observer-box.empty',
    "Renseigne l'adresse de l'instance Planka (HTTPS, ou HTTP sur cette machine), un board et une clé API. Le snapshot local indiquera les cartes prêtes, bloquées ou incomplètes sans retourner leur description brute.",
    'button#observeBoardBtn type=button disabled', 'Observer',
    'button#copyBoardSnapshotBtn type=button disabled', 'Copier le snapshot',
    'button#clearBoardObserverBtn type=button disabled', 'Effacer',
  ],
  'workstack-composer-panel': [
    'Composer le plan', 'Vodavarur Composer', 'span#workstackComposerState', 'aucune carte',
    'Compiler un plan, jamais lancer un agent',
    'span#workstackComposerPrivacy',
    'Le contexte optionnel reste local, sert uniquement à calculer une empreinte puis disparaît du formulaire. Le plan exporté contient des rôles, des limites et une gate humaine, pas le texte brut.',
    'div#workstackSelectedCard .workstack-selected-card.empty', 'Choisis « Préparer » sur une carte Ready for Agent du Board Observer.',
    'Priorité de sélection', 'select#workstackPriority',
    'option value=balanced selected', 'Équilibrée', 'option value=quality', 'Qualité', 'option value=speed', 'Vitesse',
    'option value=cost', 'Coût', 'option value=privacy', 'Confidentialité',
    'Contexte local optionnel',
    'textarea#workstackLocalContext placeholder=Ajoute seulement le contexte nécessaire. Il ne sera ni sauvegardé ni inclus dans le JSON. autocomplete=off spellcheck=true aria-describedby=workstackComposerPrivacy rows=3',
    'div#workstackComposerBox .workstack-composer-box.empty',
    "Le plan restera bloqué si les critères d'acceptation ou les limites d'autorisation manquent dans la carte.",
    'button feature=board type=button', 'Choisir une carte',
    'button#compileWorkstackBtn type=button disabled', 'Compiler le plan',
    'button#copyWorkstackJsonBtn type=button disabled', 'Copier JSON',
    'button#copyWorkstackMarkdownBtn type=button disabled', 'Copier résumé',
    'button#clearWorkstackBtn type=button disabled', 'Effacer',
  ],
  // The router: its box, then the adapter-policy section, then its buttons.
  'capability-router-panel': [
    'Affecter les rôles', 'Zuderorire Rerude', 'span#capabilityRouterState', 'plan requis',
    'Détection locale, affectation proposée',
    'span#capabilityRouterPrivacy',
    "Simulation uniquement : versions et modèles installés, sans lecture de jeton, lancement d'agent, appel réseau, dépense API ou modification du projet.",
    'Type de mission', 'select#capabilityRouterObjective',
    'option value=general selected', 'Générale', 'option value=code', 'Code', 'option value=audit', 'Audit',
    'option value=writing', 'Rédaction', 'option value=research', 'Recherche',
    'div#capabilityRouterBox .capability-router-box.empty',
    "Compile d'abord une Vodavarur. Le routeur vérifiera ensuite les exécutants disponibles sans leur transmettre la mission.",
    'details#agentAdapterPolicyDetails .agent-adapter-policy-details',
    'summary', "Ce qui peut réellement s'exécuter", 'Permissions et budgets par adaptateur', 'span#agentAdapterPolicySummary', 'règles à lire',
    'Agent Adapter Policy', 'span#agentAdapterPolicyState', 'app native requise',
    'div#agentAdapterPolicyBox .agent-adapter-policy-box.empty',
    "Le registre signé distingue la simple détection d'un CLI d'une autorisation d'exécution.",
    'button#loadAgentAdapterPolicyBtn type=button', 'Vérifier les règles',
    'button#copyAgentAdapterPolicyJsonBtn type=button disabled', 'Copier JSON',
    'button#copyAgentAdapterPolicySummaryBtn type=button disabled', 'Copier résumé',
    'button feature=workstack type=button', 'Préparer le plan',
    'button#routeCapabilitiesBtn type=button disabled', 'Détecter et proposer',
    'button#copyCapabilityRouterJsonBtn type=button disabled', 'Copier JSON',
    'button#copyCapabilityRouterMarkdownBtn type=button disabled', 'Copier résumé',
    'button#clearCapabilityRouterBtn type=button disabled', 'Effacer',
  ],
  'workstack-arena-panel': [
    'Lancer le pilote', 'Vodavarur Arena', 'span#workstackArenaState', 'préflight requis',
    'Premier worker réel, dans un workspace jetable',
    'span#workstackArenaPrivacy',
    'Codex CLI reçoit uniquement la tâche publique Dezize Dara et une allowlist minimale de variables système, sans clé API tierce. Korvanta ne lui transmet ni ne monte un dépôt utilisateur, un board ou des tests cachés. Merge et publication sont interdits. Le quota ou coût du CLI reste inconnu.',
    'Worker Codex détecté', 'select#workstackArenaCandidate', 'option value=', 'Aucun Codex CLI routé',
    'Budget maximal', 'select#workstackArenaDuration',
    'option value=180', '3 minutes', 'option value=300 selected', '5 minutes', 'option value=600', '10 minutes',
    'fieldset', 'legend', 'Autorisation pour ce run uniquement',
    'input#workstackArenaQuotaConsent type=checkbox',
    "J'autorise Codex CLI à utiliser sa connexion et son quota ou coût configuré, que l'app ne peut pas vérifier.",
    'input#workstackArenaExecutionConsent type=checkbox',
    "J'autorise l'écriture puis l'exécution du mini-jeu dans le workspace jetable.",
    'div#workstackArenaBox .workstack-arena-box.empty',
    "Prépare TrialWorks, ses workspaces, l'isolation et le pilote de référence. Vodavarur Arena pourra ensuite lancer Codex sur la seule tâche publique Dezize Dara.",
    'button feature=trialworks type=button', 'Préparer TrialWorks',
    'button#runWorkstackArenaBtn type=button disabled', 'Lancer le pilote Codex',
    'button#copyWorkstackArenaBtn type=button disabled', 'Copier le reçu',
    'button#clearWorkstackArenaBtn type=button disabled', 'Effacer',
    // the review section at the arena's foot, hidden at start
    'details#workstackReviewPanel hidden .workstack-review-panel',
    'summary', 'Revue humaine du reçu', 'Décision locale, bornée et sans livraison', 'span#workstackReviewState', 'run requis',
    'Cette revue porte uniquement sur les métriques et limites du reçu signé. Les captures et le code ne sont pas conservés : leur qualité visuelle n\'est donc jamais déclarée approuvée.',
    'Décision', 'select#workstackReviewDecision',
    'option value=accept_for_future_comparison selected', 'Accepter pour comparaison',
    'option value=request_correction', 'Demander un nouveau run', 'option value=reject_run', 'Rejeter ce reçu',
    'Motif structuré', 'select#workstackReviewReason disabled', 'option value=signed_public_receipt_accepted', 'Reçu public accepté',
    'fieldset', 'legend', 'Accusés obligatoires',
    'input#workstackReviewReceiptAck type=checkbox',
    "J'ai relu les métriques du reçu public et je n'affirme pas avoir inspecté le code ou les captures.",
    'input#workstackReviewLimitsAck type=checkbox',
    "Cette décision n'autorise ni nouveau run automatique, ni livraison, ni gagnant, ni écriture sur le board.",
    'div#workstackReviewBox .workstack-review-box.empty', 'Choisis une décision après avoir relu le reçu signé.',
    'button#recordWorkstackReviewBtn type=button disabled', 'Enregistrer la décision',
    'button#copyWorkstackReviewBtn type=button disabled', 'Copier JSON',
    'button#clearWorkstackReviewBtn type=button disabled', 'Effacer la revue',
  ],
  // The doctor, with OSV as the vulnerability database's name (the core's kVulnerabilityDatabaseName)
  'agent-runtime-doctor-panel': [
    'Agent Runtime Doctor', 'Hermes Agent', 'span#agentRuntimeDoctorState', 'non inspecté',
    'Modèle ≠ agent', 'code', 'hermes3:8b',
    'est un modèle local servi par Ollama. Hermes Agent est le runtime qui porte sessions, outils, profils et contrôle ACP.',
    'div#agentRuntimeDoctorBox .agent-runtime-doctor-box.empty',
    'Aucun runtime agentique inspecté. Le contrôle reste local et ne lance ni modèle ni mission.',
    'input#agentRuntimeSecurityConsent type=checkbox',
    'Interroger OSV avec les noms et versions des dépendances pour vérifier les avis de sécurité.',
    'button#inspectAgentRuntimeBtn type=button', 'Analyser Hermes Agent',
    'button#copyAgentRuntimeDoctorBtn type=button disabled', 'Copier le diagnostic',
  ],
};

describe('the markup of the workstack and agent-policy panels', () => {
  for (const [cls, expected] of Object.entries(PANELS)) {
    test(`${cls}: texts, order, attributes and initial states`, () => {
      assert.deepEqual(flat(article(cls)), expected);
    });
  }

  test('the panels stand in the chain order of the workflows workspace, the doctor in the assistant one', () => {
    const at = (cls) => html.indexOf(`<article class="panel ${cls}`);
    const chain = ['board-observer-panel', 'workstack-composer-panel', 'capability-router-panel', 'trialworks-panel', 'workstack-arena-panel'];
    assert.deepEqual(chain.map(at).slice().sort((a, b) => a - b), chain.map(at));
    assert.match(html, /<article class="panel board-observer-panel advanced-panel" data-workspace="workflows">/);
    assert.match(html, /<article class="panel agent-runtime-doctor-panel" data-workspace="assistant">/);
  });

  test('the doctor names the database the rules name', () => {
    const doctorSource = readFileSync(join(root, 'ui', 'app', 'panels', 'agent-runtime-doctor', 'rules.js'), 'utf8');
    const name = /export const VULNERABILITY_DATABASE = "([^"]+)"/.exec(doctorSource)[1];
    assert.ok(flat(article('agent-runtime-doctor-panel')).includes(`Interroger ${name} avec les noms et versions des dépendances pour vérifier les avis de sécurité.`));
  });

  test('the adapter-policy script is loaded after app.js, last', () => {
    const scripts = [...html.matchAll(/<script src="\.\/([^"]+)"><\/script>/g)].map((m) => m[1]);
    assert.deepEqual(scripts.slice(-2), ['app.js', 'agent-adapter-policy.js']);
  });
});
