(function (rt) {
  "use strict";
  // Plays the judged game on the private seeds through its public interface,
  // compares it with boards computed here and marks the page root with the
  // run's nonce and attestation token only when every family passed. Uses
  // only the browser functions the prelude kept before the page's scripts
  // ran and hands none of its own functions to anything the page can
  // replace. A failure writes "fail" and a code, never the nonce or token.
  const nonce = "__TRIALWORKS_NONCE__";
  const attestation = "__TRIALWORKS_ATTESTATION__";
  const contract = __TRIALWORKS_VISIBLE_CONTRACT__;
  const hiddenSeeds = __TRIALWORKS_HIDDEN_SEEDS__;
  const rules = (
    // board-rules:shared
  )(contract, rt);

  const colors = contract.board.colors;
  const layout = contract.base_layout;
  const mode = rt.hiddenViewport;
  const n = hiddenSeeds.length;
  const COLLISION_ROUTE = [[4, 1], [4, 0], [3, 0], [2, 0], [1, 0], [0, 0], [0, 1], [0, 2], [0, 3], [0, 4], [0, 5],
    [0, 6], [0, 7], [0, 8], [1, 8], [2, 8], [3, 8], [4, 8], [4, 7]];
  const OBSTACLE_ROUTE = [[4, 1], [3, 1], [3, 2], [4, 2], [4, 3], [4, 4], [4, 5], [4, 6], [4, 7]];
  const ENDPOINT_ROUTE = [[4, 1], [3, 1], [2, 1], [1, 1], [0, 1], [0, 2], [0, 3], [0, 4], [0, 5], [0, 6], [0, 7],
    [0, 8], [1, 8], [2, 8], [3, 8], [4, 8], [4, 7]];
  let api = null;
  let passed = 0;

  function assert(condition, message) {
    if (!condition) throw message;
  }

  function same(a, b) {
    return rt.stringify(a) === rt.stringify(b);
  }

  function route(cells, seed) {
    const out = [];
    for (let i = 0; i < cells.length; i += 1) out[i] = rules.cellFor(cells[i], seed);
    return out;
  }

  function pathForRole(role, seed) {
    const paths = layout.visible_solution_paths;
    for (let i = 0; i < paths.length; i += 1) {
      if (paths[i].role === role) return route(paths[i].cells, seed);
    }
    return [];
  }

  function accepted(answer) {
    return typeof answer === "object" && answer !== null && answer.accepted === true;
  }

  function expectRejected(color, cells, reason) {
    const before = api.snapshot();
    const answer = api.applyPath(color, cells);
    assert(typeof answer === "object" && answer !== null && answer.accepted === false && answer.reason === reason,
      "reason_" + reason);
    assert(same(answer.snapshot, before) && same(api.snapshot(), before), "mutation_" + reason);
  }

  function boundaryCheck() {
    const seeds = [0, 4294967295];
    for (let i = 0; i < n; i += 1) seeds[seeds.length] = hiddenSeeds[i];
    const seen = { __proto__: null };
    let distinct = 0;
    for (let i = 0; i < seeds.length; i += 1) {
      const seed = seeds[i];
      const first = api.newGame(seed);
      const second = api.newGame(seed);
      assert(same(first, second), "seed_nondeterministic");
      assert(typeof second === "object" && second !== null && second.seed === seed && second.seed_u32 === seed &&
        second.board_signature === rules.signature(seed), "seed_boundary_signature");
      if (seen[second.board_signature] !== true) {
        seen[second.board_signature] = true;
        distinct += 1;
      }
    }
    assert(distinct === seeds.length, "hidden_seed_collision");
    const invalid = [-1, 4294967296, 1.5, "1", null];
    for (let i = 0; i < invalid.length; i += 1) {
      let threw = false;
      try {
        api.newGame(invalid[i]);
      } catch (ignored) {
        threw = true;
      }
      assert(threw, "invalid_seed_accepted");
    }
  }

  function collisionCheck() {
    const seed = hiddenSeeds[n - 1 < 2 ? n - 1 : 2];
    api.newGame(seed);
    assert(accepted(api.applyPath(rules.colorForRole(0, seed), pathForRole(0, seed))), "collision_setup");
    expectRejected(rules.colorForRole(1, seed), route(COLLISION_ROUTE, seed), "path_collision");
  }

  function resetCheck() {
    const seed = hiddenSeeds[n - 1 < 1 ? n - 1 : 1];
    const initial = api.newGame(seed);
    assert(accepted(api.applyPath(rules.colorForRole(0, seed), pathForRole(0, seed))), "reset_setup");
    const restored = api.reset();
    assert(same(restored, initial) && same(api.snapshot(), initial), "reset_state");
    try {
      restored.cells[0].kind = "tampered";
      restored.paths[colors[0]].push({ row: 99, column: 99 });
    } catch (ignored) {
      // A snapshot that cannot be changed is detached too; it then equals
      // the next one, which the check below refuses.
    }
    assert(!same(api.snapshot(), restored), "reset_not_detached");
  }

  function invalidInputCheck() {
    const seed = hiddenSeeds[0];
    api.newGame(seed);
    const color = rules.colorForRole(1, seed);
    const v = pathForRole(1, seed);
    const last = v[v.length - 1];
    const repeated = [v[0], v[1]];
    for (let i = 1; i < v.length; i += 1) repeated[repeated.length] = v[i];
    const skipping = [v[0], rules.cellFor([0, 0], seed)];
    for (let i = 2; i < v.length; i += 1) skipping[skipping.length] = v[i];
    expectRejected(color, [], "path_too_short");
    expectRejected(color, [v[0], { row: 1.5, column: 1 }, last], "invalid_cell");
    expectRejected(color, [v[0], { row: -1, column: 0 }, last], "out_of_bounds");
    expectRejected(color, repeated, "repeated_cell");
    expectRejected(color, skipping, "non_contiguous");
    expectRejected(color, pathForRole(0, seed), "endpoint_mismatch");
    expectRejected(color, route(OBSTACLE_ROUTE, seed), "obstacle_collision");
    expectRejected(color, route(ENDPOINT_ROUTE, seed), "endpoint_collision");
    assert(rules.colorForRole(0, seed) !== color, "color_roles_collapsed");
  }

  function mobileLayout() {
    const doc = rt.document;
    const board = rt.querySelector(doc, "#dezizeDaraBoard");
    const width = rt.innerWidth();
    const body = rt.body(doc);
    const bodyWidth = body !== null ? rt.scrollWidth(body) : 0;
    const rootWidth = rt.scrollWidth(rt.root);
    assert(board !== null && (bodyWidth > rootWidth ? bodyWidth : rootWidth) <= width + 2,
      "mobile_horizontal_overflow");
    const box = rt.getBoundingClientRect(board);
    assert(box.left >= -1 && box.right <= width + 1 && box.top >= -1, "mobile_board_clipped");
    if (mode === "android-landscape") assert(box.bottom <= rt.innerHeight() + 1, "mobile_landscape_clipped");
  }

  // How far the controller got, for a page left without a pass mark.
  function stage(name) {
    rt.setAttribute(rt.root, "data-trialworks-hidden-stage", name);
  }

  function fail(failure) {
    rt.setAttribute(rt.root, "data-trialworks-hidden-result", "fail");
    rt.setAttribute(rt.root, "data-trialworks-hidden-error", rules.failureText(failure));
  }

  function finish() {
    try {
      stage("finish");
      assert(rt.errorCount() === 0, "page_error");
    } catch (failure) {
      fail(failure);
      return;
    }
    rt.setAttribute(rt.root, "data-trialworks-hidden-result", nonce + ":ok:" + passed + ":" + attestation);
  }

  function guarded(step) {
    try {
      step();
    } catch (failure) {
      fail(failure);
      return false;
    }
    return true;
  }

  let mobileSeed = 0;
  let mobileBefore = null;

  function mobileAfterWait() {
    if (!guarded(function () {
      stage("layout");
      assert(same(api.snapshot(), mobileBefore), "viewport_state_changed");
      mobileLayout();
      passed += 1;
    })) return;
    rt.setTimeout(finish, 30);
  }

  function run() {
    if (!guarded(function () {
      stage("checks");
      api = rt.api();
      assert((typeof api === "object" && api !== null) || typeof api === "function", "api_contract");
      assert(rules.sortedKeys(api) === "applyPath,newGame,reset,snapshot", "api_contract");
      if (mode === "desktop") {
        boundaryCheck();
        passed += 1;
        collisionCheck();
        passed += 1;
        resetCheck();
        passed += 1;
        invalidInputCheck();
        passed += 1;
      } else {
        mobileSeed = hiddenSeeds[n - 1];
        api.newGame(mobileSeed);
        assert(accepted(api.applyPath(rules.colorForRole(2, mobileSeed), pathForRole(2, mobileSeed))),
          "mobile_setup");
        mobileBefore = api.snapshot();
      }
    })) return;
    rt.setTimeout(mode === "desktop" ? finish : mobileAfterWait, mode === "desktop" ? 30 : 40);
  }

  rt.setTimeout(run, 0);
})(__TRIALWORKS_PRELUDE__);
