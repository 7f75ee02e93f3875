// Account connection: pairing with the maker's site, the claim poll, the
// connected state and the disconnection. The desktop token never reaches the
// page: a stored authorisation is known by the record get_desktop_auth gives.
import { absoluteKorvantaUrl } from "./format.js";
import { ACCOUNT_PAGE, SITE_NAME, errorText, h, isObject, text } from "./tools.js";
import { writeClipboard } from "../../lib/clipboard.js";
import { keyringNotice, keyringUsed } from "../../lib/keyring.js";

export const PAIRING_POLL_MS = 3000;
export const PAIRING_POLL_MAX = 40;
export const PAIRING_FAILED = "Connexion au compte impossible : détail dans le panneau Compte";

const ACCOUNT_BUTTONS_WITH_TOKEN = ["syncBtn", "syncBenchmarkBtn", "feedbackBtn", "shareReportBtn", "refreshUpdatesBtn", "disconnectBtn"];

// The service's answer to a claim that neither waits nor linked the desktop.
function claimRefusalText(answer) {
  if (isObject(answer)) {
    const said = text(answer.error) || text(answer.message) || text(answer.status);
    if (said) return said;
  }
  return JSON.stringify(answer ?? null);
}

// What the connection card holds: the pairing under way, its polling and the account state.
function connectionTools(tools, { pollMs = PAIRING_POLL_MS } = {}) {
  const { call, store, els, status, setDisabled } = tools;
  // The pairing under way and its polling, the account state, and the last
  // failure of a pairing step, drawn in the box until the next try.
  const held = { pendingPairing: null, pendingPairingUrl: "", pollTimer: null, pollAttempts: 0, connected: false, auth: null, failure: null };

  const showPairBox = (...children) => els.pairBox?.replaceChildren(...children);
  const hasPairingKeys = () => isObject(held.pendingPairing) && text(held.pendingPairing.code) !== "" && text(held.pendingPairing.poll_token) !== "";

  // A failed pairing step in the box: the French sentence, then the
  // service's or the core's own text.
  return { tools, pollMs, held, showPairBox, hasPairingKeys, call, store, els, status, setDisabled };
}

// The pairing box: a failure, a progress line.
function connectionBox(parts) {
  const { held, showPairBox, els, status } = parts;
  function showFailure() {
    showPairBox(
      h("strong", {}, "Connexion impossible"),
      h("span", {}, held.failure.sentence),
      h("small", { className: "account-failure-detail" }, "Détail : " + errorText(held.failure.error)),
    );
  }

  function fail(sentence, error) {
    held.failure = { sentence, error };
    showFailure();
    status(PAIRING_FAILED, "bad");
  }

  function showProgress(message) {
    const line = els.pairBox?.querySelector(".pairing-progress");
    if (line) line.textContent = message;
  }
  return { showFailure, fail, showProgress };
}

// The wait for the pairing's approval.
function connectionPolling(parts) {
  const { pollMs, held, hasPairingKeys, status, showProgress } = parts;
  function stopPairingPolling() {
    if (held.pollTimer !== null) clearInterval(held.pollTimer);
    held.pollTimer = null;
  }

  function beginPairingPolling() {
    stopPairingPolling();
    held.pollAttempts = 0;
    held.pollTimer = setInterval(() => {
      held.pollAttempts += 1;
      if (!hasPairingKeys()) {
        stopPairingPolling();
        return;
      }
      if (held.pollAttempts > PAIRING_POLL_MAX) {
        stopPairingPolling();
        showProgress("Vérification automatique arrêtée. « Vérifier » reste disponible.");
        status("Connexion en attente. Valide sur le site ou rouvre la page.", "warn");
        return;
      }
      showProgress("Vérification automatique " + held.pollAttempts + "/" + PAIRING_POLL_MAX + "...");
      parts.claimPairing({ silentPending: true });
    }, pollMs);
  }
  return { stopPairingPolling, beginPairingPolling };
}

// The pairing started and its page opened.
function connectionStart(parts) {
  const { tools, held, showPairBox, call, els, status, setDisabled, fail, beginPairingPolling } = parts;
  async function openUrl(url) {
    await call("open_external_url", { url: absoluteKorvantaUrl(url) });
  }

  async function startPairing() {
    held.failure = null;
    status("Connexion au compte...");
    setDisabled(["pairBtn", "topAccountBtn"], true);
    if (els.topAccountBtn) els.topAccountBtn.textContent = "Connexion...";
    try {
      const answer = await call("start_pairing", { scan: tools.page().scan ?? null });
      held.pendingPairing = isObject(answer) ? answer : {};
      const url = absoluteKorvantaUrl(text(held.pendingPairing.authorize_url) || "/desktop/pair");
      setDisabled(["claimBtn", "openPairBtn"], false);
      held.pendingPairingUrl = url;
      const keyring = keyringNotice("pairing");
      showPairBox(
        h("strong", {}, "Connexion en attente"),
        h("span", {}, "Valide sur " + SITE_NAME + ". L'app se connecte ensuite."),
        h("a", { href: url, "data-open-url": url }, "Ouvrir la validation"),
        h("span", { className: "pairing-progress" }, ""),
        ...(keyring ? [h("span", { className: "pairing-keyring" }, keyring)] : []),
      );
      // copied before the page opens, while the click may still allow it;
      // a refusal is left unsaid (the page opens anyway)
      await writeClipboard(url);
      await openUrl(url).catch(() => {});
      beginPairingPolling();
      status("Page ouverte. En attente de validation.", "ok");
    } catch (error) {
      fail("La connexion de ce PC au compte " + SITE_NAME + " n'a pas pu démarrer.", error);
    } finally {
      setDisabled(["pairBtn", "topAccountBtn"], false);
      await parts.refreshAuthState().catch(() => {});
    }
  }

  async function openPairingPage() {
    if (!held.pendingPairingUrl) {
      status("Aucune URL pairing en attente", "bad");
      return;
    }
    try {
      await openUrl(held.pendingPairingUrl);
      status("Page de connexion ouverte", "ok");
    } catch (error) {
      // the status line keeps what it said
    }
  }
  return { openUrl, startPairing, openPairingPage };
}

// The pairing claimed and its wait ended.
function connectionClaim(parts) {
  const { held, hasPairingKeys, call, els, status, setDisabled, fail, stopPairingPolling } = parts;
  function endPairingWait() {
    stopPairingPolling();
    held.pendingPairing = null;
    held.pendingPairingUrl = "";
    setDisabled(["claimBtn", "openPairBtn"], true);
  }

  async function claimPairing({ silentPending = false } = {}) {
    if (!hasPairingKeys()) {
      status("Aucune connexion en attente", "bad");
      return;
    }
    setDisabled(["claimBtn"], true);
    if (!silentPending) status("Vérification...");
    try {
      const answer = await call("claim_pairing", { request: { code: held.pendingPairing.code, poll_token: held.pendingPairing.poll_token } });
      if (isObject(answer) && answer.status === "pending") {
        setDisabled(["claimBtn"], false);
        if (els.syncState) els.syncState.textContent = "en attente";
        if (!silentPending) status("Pas encore validé sur le site", "warn");
        return;
      }
      endPairingWait();
      await parts.refreshAuthState();
      if (held.connected) {
        keyringUsed("pairing");
        status("Compte connecté", "ok");
      }
      else status("Connexion refusée par " + SITE_NAME + " : " + claimRefusalText(answer), "bad");
    } catch (error) {
      setDisabled(["claimBtn"], false);
      if (!silentPending) fail("La validation sur " + SITE_NAME + " n'a pas pu être vérifiée.", error);
    }
  }
  return { endPairingWait, claimPairing };
}

// The card drawn connected or not.
function connectionView(parts) {
  const { tools, held, showPairBox, store, els, setDisabled, showFailure } = parts;
  function resetDisconnectedTexts() {
    showPairBox(h("strong", {}, "Compte non connecté"), h("span", {}, "Sauvegarde ce PC, tes modèles et tes benchmarks."));
    if (els.syncResult) els.syncResult.textContent = "Connecte ton compte pour retrouver ce PC sur " + SITE_NAME + ".";
    if (els.updatesList) {
      els.updatesList.className = "list empty";
      els.updatesList.textContent = "Connecte ton compte pour retrouver tes machines.";
    }
    if (els.feedbackResult) els.feedbackResult.textContent = "Connecte le compte pour envoyer un retour lié au scan visible dans l'app.";
  }

  function renderConnected() {
    const state = tools.page();
    held.failure = null;
    if (els.syncState) els.syncState.textContent = "connecté";
    if (els.topAccountBtn) els.topAccountBtn.textContent = "Connecté";
    if (els.pairBtn) els.pairBtn.textContent = "Changer";
    setDisabled(["syncBtn"], !state.scan);
    setDisabled(["syncBenchmarkBtn"], !(state.scan && state.benchmark));
    setDisabled(["feedbackBtn", "refreshUpdatesBtn", "disconnectBtn"], false);
    setDisabled(["shareReportBtn", "revokeShareReportBtn"], !store.lastSyncedMachineId);
    setDisabled(["openPairBtn", "claimBtn"], true);
    const protection = text(held.auth?.token_protection);
    showPairBox(
      h("strong", {}, "Connecté"),
      h("span", {}, text(held.auth?.account_email) || "compte " + SITE_NAME),
      protection ? h("span", { className: "token-protection" }, "Token protégé : " + protection) : null,
    );
    if (els.syncResult && /connecte ton compte|compte non connecté|analyse ce pc avant/i.test(els.syncResult.textContent)) {
      els.syncResult.textContent = state.scan
        ? "Compte connecté. Sauvegarde ce PC pour le retrouver sur " + SITE_NAME + "."
        : "Compte connecté. Analyse ce PC avant de le sauvegarder.";
    }
    if (els.feedbackResult && /connecte (?:le|ton) compte/i.test(els.feedbackResult.textContent)) {
      els.feedbackResult.textContent = "Compte connecté. Décris le problème observé puis envoie le retour.";
    }
    if (els.updatesList && /connecte ton compte/i.test(els.updatesList.textContent)) {
      els.updatesList.className = "list empty";
      els.updatesList.textContent = "Compte connecté. Actualise pour retrouver tes machines.";
    }
  }

  function renderDisconnected() {
    store.lastSyncedBenchmarkFingerprint = "";
    const waiting = held.pendingPairingUrl !== "";
    if (els.syncState) els.syncState.textContent = waiting ? "en attente" : "non connecté";
    if (els.topAccountBtn) els.topAccountBtn.textContent = waiting ? "En attente" : "Compte";
    if (els.pairBtn) els.pairBtn.textContent = waiting ? "Recommencer" : "Connecter";
    setDisabled(ACCOUNT_BUTTONS_WITH_TOKEN, true);
    setDisabled(["openPairBtn"], !waiting);
    setDisabled(["claimBtn"], !held.pendingPairing);
    if (!waiting) resetDisconnectedTexts();
    if (held.failure) showFailure();
  }
  return { resetDisconnectedTexts, renderConnected, renderDisconnected };
}

// The account state read.
function connectionAuth(parts) {
  const { tools, held, call, els, renderConnected, renderDisconnected } = parts;
  async function refreshAuthState() {
    const answer = await call("get_desktop_auth");
    held.auth = isObject(answer) ? answer : null;
    held.connected = held.auth !== null;
    if (held.connected) renderConnected();
    else renderDisconnected();
    if (els.forgetDesktopBtn) els.forgetDesktopBtn.hidden = !held.connected || els.forgetDesktopBtn.hidden;
    tools.redraw("renderParlavelPanel");
  }
  return { refreshAuthState };
}

// The top bar's account button.
function connectionTop(parts) {
  const { held, call, status, openUrl, startPairing, openPairingPage } = parts;
  async function handleTopAccountClick() {
    let answer;
    try {
      answer = await call("get_desktop_auth");
    } catch (error) {
      return;
    }
    if (isObject(answer)) {
      try {
        await openUrl(ACCOUNT_PAGE);
        status("Compte " + SITE_NAME + " ouvert dans le navigateur", "ok");
      } catch (error) {
        status(errorText(error), "bad");
      }
    } else if (held.pendingPairingUrl) {
      await openPairingPage();
    } else {
      await startPairing();
    }
  }

  // What is forgotten once the desktop is no longer linked.
  return { handleTopAccountClick };
}

// The account forgotten, disconnected or removed locally.
function connectionForget(parts) {
  const { tools, held, call, store, els, status, setDisabled, endPairingWait, refreshAuthState } = parts;
  function forgetAccountState() {
    endPairingWait();
    store.lastSyncedMachineId = null;
    store.lastSyncedBenchmarkFingerprint = "";
    store.lastShareReportUrl = "";
    store.readinessProof.savedAccount = false;
    store.readinessProof.shared = false;
    held.connected = false;
    setDisabled(["shareReportBtn"], true);
    if (els.forgetDesktopBtn) els.forgetDesktopBtn.hidden = true;
  }

  // A refused revocation keeps the token: the account is still linked at the
  // service, and only "Oublier sur ce PC" removes it here.
  async function disconnectDesktop() {
    if (tools.inShell) {
      setDisabled(["disconnectBtn"], true);
      status("Révocation du token desktop...");
      try {
        await call("revoke_desktop_auth");
      } catch (error) {
        status(errorText(error), "warn");
        if (els.forgetDesktopBtn) els.forgetDesktopBtn.hidden = false;
        await refreshAuthState().catch(() => {});
        return;
      }
    }
    forgetAccountState();
    try {
      await refreshAuthState();
    } catch (error) {
      return;
    }
    status("Compte desktop deconnecte", "ok");
  }

  async function forgetDesktopLocally() {
    const sure = window.confirm(
      "Oublier le compte sur ce PC ? Le token sera supprimé ici, mais reste valide chez " +
        SITE_NAME +
        " tant que ce PC n'est pas retiré depuis ton compte.",
    );
    if (!sure) return;
    try {
      await call("clear_desktop_auth");
    } catch (error) {
      status(errorText(error), "bad");
      return;
    }
    forgetAccountState();
    await refreshAuthState().catch(() => {});
    status("Token local supprimé. Retire aussi ce PC depuis ton compte " + SITE_NAME + ".", "warn");
  }
  return { forgetAccountState, disconnectDesktop, forgetDesktopLocally };
}

export function createConnection(tools, { pollMs = PAIRING_POLL_MS } = {}) {
  const parts = connectionTools(tools, { pollMs });
  Object.assign(parts, connectionBox(parts));
  Object.assign(parts, connectionPolling(parts));
  Object.assign(parts, connectionStart(parts));
  Object.assign(parts, connectionClaim(parts));
  Object.assign(parts, connectionView(parts));
  Object.assign(parts, connectionAuth(parts));
  Object.assign(parts, connectionTop(parts));
  Object.assign(parts, connectionForget(parts));
  const { held, els, stopPairingPolling, startPairing, openPairingPage, claimPairing, resetDisconnectedTexts, refreshAuthState, handleTopAccountClick, disconnectDesktop, forgetDesktopLocally } = parts;
  function install() {
    els.topAccountBtn?.addEventListener("click", handleTopAccountClick);
    els.pairBtn?.addEventListener("click", startPairing);
    els.openPairBtn?.addEventListener("click", openPairingPage);
    els.claimBtn?.addEventListener("click", () => claimPairing());
    els.disconnectBtn?.addEventListener("click", disconnectDesktop);
    els.forgetDesktopBtn?.addEventListener("click", forgetDesktopLocally);
    // Leaving the page ends the wait: nothing of a pairing survives a reload.
    window.addEventListener("pagehide", stopPairingPolling);
    resetDisconnectedTexts();
  }

  return {
    install,
    refreshAuthState,
    startPairing,
    claimPairing,
    disconnectDesktop,
    isConnected: () => held.connected,
    isPolling: () => held.pollTimer !== null,
  };
}
