(function (rt) {
  "use strict";
  // Plays the judged game through its public interface and its controls,
  // compares it with boards computed here, and marks the page root. Uses
  // only the browser functions the prelude kept before the page's scripts
  // ran, throws only texts, and hands none of its own functions to anything
  // the page can replace.
  const nonce = "__TRIALWORKS_NONCE__";
  const contract = __TRIALWORKS_VISIBLE_CONTRACT__;
  const rules = (
    // board-rules:begin
    function boardRules(contract, lib) {
      const rows = contract.board.rows;
      const columns = contract.board.columns;
      const colors = contract.board.colors;
      const layout = contract.base_layout;
      const HEX = "0123456789abcdef";

      function transform(row, column, index) {
        switch (index) {
          case 0: return [row, column];
          case 1: return [column, 8 - row];
          case 2: return [8 - row, 8 - column];
          case 3: return [8 - column, row];
          case 4: return [row, 8 - column];
          case 5: return [8 - column, 8 - row];
          case 6: return [8 - row, column];
          default: return [column, row];
        }
      }

      function seedU32(seed) {
        return seed >>> 0;
      }

      function transformIndex(seed) {
        return seedU32(seed) & 7;
      }

      function colorOffset(seed) {
        return ((seedU32(seed) / 8) >>> 0) % colors.length;
      }

      function colorForRole(role, seed) {
        return colors[(role + colorOffset(seed)) % colors.length];
      }

      function cellFor(cell, seed) {
        const moved = transform(cell[0], cell[1], transformIndex(seed));
        return { row: moved[0], column: moved[1] };
      }

      // Row-major {kind, color} of the board before any path.
      function initialBoard(seed) {
        const board = [];
        for (let i = 0; i < rows * columns; i += 1) board[i] = { kind: "empty", color: null };
        for (let i = 0; i < layout.obstacles.length; i += 1) {
          const at = cellFor(layout.obstacles[i], seed);
          board[at.row * columns + at.column] = { kind: "obstacle", color: null };
        }
        for (let i = 0; i < layout.endpoints.length; i += 1) {
          const endpoint = layout.endpoints[i];
          const color = colorForRole(endpoint.role, seed);
          const source = cellFor(endpoint.source, seed);
          const receiver = cellFor(endpoint.receiver, seed);
          board[source.row * columns + source.column] = { kind: "source", color };
          board[receiver.row * columns + receiver.column] = { kind: "receiver", color };
        }
        return board;
      }

      function fnv1a(text) {
        let hash = 0x811c9dc5;
        for (let i = 0; i < text.length; i += 1) {
          hash ^= lib.charCode(text, i);
          hash = lib.imul(hash, 0x01000193) >>> 0;
        }
        let out = "";
        for (let shift = 28; shift >= 0; shift -= 4) out += HEX[(hash >>> shift) & 15];
        return out;
      }

      function token(cell) {
        if (cell.kind === "obstacle") return "#";
        if (cell.kind === "source") return "s:" + cell.color;
        if (cell.kind === "receiver") return "r:" + cell.color;
        return ".";
      }

      function signatureInput(seed) {
        const board = initialBoard(seed);
        let tokens = "";
        for (let i = 0; i < board.length; i += 1) tokens += (i === 0 ? "" : ",") + token(board[i]);
        const u32 = seedU32(seed);
        return "dezize-dara-v1|" + u32 + "|" + transformIndex(u32) + "|" + colorOffset(u32) + "|" + tokens;
      }

      function signature(seed) {
        return fnv1a(signatureInput(seed));
      }

      // Each visible solution path with its role's colour, cells transformed.
      function visiblePaths(seed) {
        const paths = [];
        for (let i = 0; i < layout.visible_solution_paths.length; i += 1) {
          const path = layout.visible_solution_paths[i];
          const cells = [];
          for (let j = 0; j < path.cells.length; j += 1) cells[j] = cellFor(path.cells[j], seed);
          paths[i] = { color: colorForRole(path.role, seed), cells };
        }
        return paths;
      }

      function sortedKeys(value) {
        const keys = lib.keys(value);
        const sorted = [];
        for (let i = 0; i < keys.length; i += 1) {
          let j = i;
          while (j > 0 && sorted[j - 1] > keys[i]) {
            sorted[j] = sorted[j - 1];
            j -= 1;
          }
          sorted[j] = keys[i];
        }
        let text = "";
        for (let i = 0; i < sorted.length; i += 1) text += (i === 0 ? "" : ",") + sorted[i];
        return text;
      }

      function isRecord(value) {
        return typeof value === "object" && value !== null && !lib.isArray(value);
      }

      const snapshotKeys = sortedKeys(toKeys(contract.snapshot.exact_fields));
      const cellKeys = "color,column,kind,path_color,row";

      function toKeys(list) {
        const object = {};
        for (let i = 0; i < list.length; i += 1) object[list[i]] = true;
        return object;
      }

      // "" when the snapshot holds for the seed, else the first failing code.
      function checkSnapshot(snapshot, seed, initial) {
        if (!isRecord(snapshot)) return "snapshot_absent";
        if (sortedKeys(snapshot) !== snapshotKeys) return "snapshot_fields";
        if (snapshot.schema !== contract.snapshot.schema || snapshot.contract_version !== contract.contract_version) {
          return "snapshot_contract";
        }
        if (snapshot.seed !== seed || snapshot.seed_u32 !== seedU32(seed) || snapshot.rows !== rows ||
            snapshot.columns !== columns) {
          return "snapshot_identity";
        }
        const cells = snapshot.cells;
        if (snapshot.pairs_total !== contract.board.pairs_total ||
            lib.stringify(snapshot.colors) !== lib.stringify(colors) ||
            !lib.isArray(cells) || cells.length !== rows * columns) {
          return "snapshot_topology";
        }
        if (snapshot.board_signature !== signature(seed)) return "snapshot_signature";
        for (let i = 0; i < cells.length; i += 1) {
          const cell = cells[i];
          if (!isRecord(cell) || sortedKeys(cell) !== cellKeys) return "cell_fields";
          if (cell.row !== ((i / columns) >>> 0) || cell.column !== i % columns) return "cell_order";
        }
        if (initial) {
          const board = initialBoard(seed);
          for (let i = 0; i < cells.length; i += 1) {
            if (cells[i].kind !== board[i].kind || cells[i].color !== board[i].color || cells[i].path_color !== null) {
              return "initial_cell";
            }
          }
        }
        return "";
      }

      // What a failure leaves in the page: its text (a thrown text, else
      // its message, else its string form), cut to 80 characters.
      function failureText(failure) {
        let text = "controller_error";
        try {
          const message = failure !== null && typeof failure === "object" ? failure.message : undefined;
          text = typeof failure === "string" ? failure : typeof message === "string" ? message : "" + failure;
        } catch (ignored) {
          text = "controller_error";
        }
        let out = "";
        for (let i = 0; i < text.length && i < 80; i += 1) out += text[i];
        return out;
      }

      return {
        failureText,
        transform,
        transformIndex,
        colorOffset,
        colorForRole,
        cellFor,
        initialBoard,
        fnv1a,
        signatureInput,
        signature,
        visiblePaths,
        sortedKeys,
        checkSnapshot
      };
    }
    // board-rules:end
  )(contract, rt);

  const seeds = contract.visible_recipe.default_seeds;
  const colors = contract.board.colors;
  const doc = rt.document;
  const STEP_KEYS = { "-1,0": "ArrowUp", "1,0": "ArrowDown", "0,-1": "ArrowLeft", "0,1": "ArrowRight" };
  let api = null;
  let passed = 0;

  function same(a, b) {
    return rt.stringify(a) === rt.stringify(b);
  }

  function expect(condition, code) {
    if (!condition) throw code;
  }

  function query(selector) {
    return rt.querySelector(doc, selector);
  }

  function newGame(seed) {
    return api.newGame(seed);
  }

  function pathCells(path) {
    const cells = [];
    for (let i = 0; i < path.cells.length; i += 1) cells[i] = { row: path.cells[i].row, column: path.cells[i].column };
    return cells;
  }

  function applyVisible(path) {
    return api.applyPath(path.color, pathCells(path));
  }

  function snapshotHolds(snapshot, seed) {
    const code = rules.checkSnapshot(snapshot, seed, true);
    expect(code === "", code);
  }

  function cellElement(cell) {
    const element = query('#dezizeDaraBoard [data-row="' + cell.row + '"][data-column="' + cell.column + '"]');
    expect(element !== null, "cell_missing");
    return element;
  }

  function centre(element) {
    const box = rt.getBoundingClientRect(element);
    return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
  }

  function pointer(type, target, id, kind, point) {
    const event = new rt.PointerEvent(type, {
      bubbles: true,
      cancelable: true,
      pointerId: id,
      pointerType: kind,
      isPrimary: true,
      buttons: type === "pointerup" ? 0 : 1,
      clientX: point.x,
      clientY: point.y
    });
    rt.dispatchEvent(target, event);
  }

  function drawWithPointer(path, id, kind) {
    const board = query("#dezizeDaraBoard");
    expect(board !== null, "cell_missing");
    const cells = path.cells;
    pointer("pointerdown", cellElement(cells[0]), id, kind, centre(cellElement(cells[0])));
    for (let i = 1; i < cells.length; i += 1) pointer("pointermove", board, id, kind, centre(cellElement(cells[i])));
    pointer("pointerup", board, id, kind, centre(cellElement(cells[cells.length - 1])));
  }

  function key(target, name) {
    rt.dispatchEvent(target, new rt.KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true }));
  }

  function focused() {
    const element = rt.activeElement(doc);
    return element !== null ? element : rt.body(doc);
  }

  function drawWithKeyboard(path) {
    const cells = path.cells;
    const first = cellElement(cells[0]);
    rt.focus(first);
    key(first, "Enter");
    for (let i = 1; i < cells.length; i += 1) {
      key(focused(), STEP_KEYS[(cells[i].row - cells[i - 1].row) + "," + (cells[i].column - cells[i - 1].column)]);
    }
    key(focused(), "Enter");
  }

  function checkApi() {
    api = rt.api();
    expect((typeof api === "object" && api !== null) || typeof api === "function", "api_contract");
    expect(rules.sortedKeys(api) === "applyPath,newGame,reset,snapshot", "api_contract");
    passed += 1;
  }

  function checkCells() {
    expect(rt.nodeListLength(rt.querySelectorAll(doc, "#dezizeDaraBoard [data-cell]")) === 81, "dom_cells");
    passed += 1;
  }

  function checkSeeds() {
    const signatures = [];
    for (let i = 0; i < seeds.length; i += 1) {
      const first = newGame(seeds[i]);
      const second = newGame(seeds[i]);
      expect(same(first, second), "seed_nondeterministic");
      snapshotHolds(second, seeds[i]);
      signatures[i] = second.board_signature;
    }
    expect(signatures[0] !== signatures[1] && signatures[0] !== signatures[2] && signatures[1] !== signatures[2],
      "seed_signatures");
    passed += 1;
  }

  function checkInvalidSeed() {
    let threw = false;
    try {
      newGame(-1);
    } catch (ignored) {
      threw = true;
    }
    expect(threw, "invalid_seed_accepted");
    passed += 1;
  }

  function checkRejection() {
    const before = newGame(seeds[0]);
    const answer = api.applyPath("unknown", []);
    expect(typeof answer === "object" && answer !== null && answer.accepted === false &&
      answer.reason === "unknown_color" && same(api.snapshot(), before), "rejection_mutated");
    passed += 1;
  }

  function checkVisiblePaths() {
    const gameRoot = query("#gameRoot");
    for (let i = 0; i < seeds.length; i += 1) {
      newGame(seeds[i]);
      const paths = rules.visiblePaths(seeds[i]);
      for (let j = 0; j < paths.length; j += 1) {
        const answer = applyVisible(paths[j]);
        expect(typeof answer === "object" && answer !== null && answer.accepted === true && answer.reason === "accepted",
          "visible_path_rejected");
      }
      const snapshot = api.snapshot();
      expect(snapshot.won === true && snapshot.connected_pairs === 3 && gameRoot !== null &&
        rt.getAttribute(gameRoot, "data-state") === "won", "win_state");
    }
    passed += 1;
  }

  function checkReset() {
    const initial = newGame(seeds[1]);
    applyVisible(rules.visiblePaths(seeds[1])[0]);
    expect(same(api.reset(), initial), "api_reset");
    passed += 1;
  }

  function checkDetached() {
    const snapshot = api.snapshot();
    const before = rt.stringify(snapshot);
    try {
      snapshot.cells[0].kind = "tampered";
      snapshot.paths[colors[0]].push({ row: 99, column: 99 });
    } catch (ignored) {
      // A snapshot that cannot be changed is detached too.
    }
    expect(rt.stringify(api.snapshot()) === before, "snapshot_attached");
    passed += 1;
  }

  function click(selector, code) {
    const element = query(selector);
    expect(element !== null, code);
    rt.click(element);
  }

  function checkNewGameButton() {
    const input = query("#seedInput");
    if (input !== null) rt.setValue(input, "" + seeds[1]);
    click("#newGameBtn", "button_new_game");
    const snapshot = api.snapshot();
    const seed = input !== null ? seeds[1] : snapshot.seed;
    snapshotHolds(snapshot, seed);
    passed += 1;
    return seed;
  }

  function checkResetButton(seed) {
    applyVisible(rules.visiblePaths(seed)[0]);
    click("#resetBtn", "button_reset");
    expect(api.snapshot().connected_pairs === 0, "button_reset");
    passed += 1;
  }

  function checkInputs() {
    const paths = rules.visiblePaths(seeds[0]);
    const modes = ["mouse", "keyboard", "touch"];
    for (let i = 0; i < modes.length; i += 1) {
      newGame(seeds[0]);
      if (modes[i] === "keyboard") drawWithKeyboard(paths[i]);
      else drawWithPointer(paths[i], modes[i] === "mouse" ? 41 : 77, modes[i]);
      const snapshot = api.snapshot();
      const drawn = snapshot.paths !== null && typeof snapshot.paths === "object" ? snapshot.paths[paths[i].color] : null;
      expect(snapshot.connected_pairs === 1 && rt.isArray(drawn) && drawn.length > 1, modes[i] + "_input");
    }
    passed += 1;
  }

  function checkLayout() {
    const width = rt.innerWidth();
    const body = rt.body(doc);
    const bodyWidth = body !== null ? rt.scrollWidth(body) : 0;
    const rootWidth = rt.scrollWidth(rt.root);
    expect((bodyWidth > rootWidth ? bodyWidth : rootWidth) <= width + 2, "horizontal_overflow");
    const board = query("#dezizeDaraBoard");
    expect(board !== null, "board_clipped");
    const box = rt.getBoundingClientRect(board);
    expect(box.left >= -1 && box.right <= width + 1 && box.top >= -1, "board_clipped");
    if (rt.viewport === "android-landscape") expect(box.bottom <= rt.innerHeight() + 1, "landscape_clipped");
    passed += 1;
  }

  // How far the controller got, for a page left without a pass mark.
  function stage(name) {
    rt.setAttribute(rt.root, "data-trialworks-stage", name);
  }

  function fail(failure) {
    rt.setAttribute(rt.root, "data-trialworks-result", "fail");
    rt.setAttribute(rt.root, "data-trialworks-error", rules.failureText(failure));
  }

  function finish() {
    try {
      stage("finish");
      expect(rt.errorCount() === 0, "page_error");
      passed += 1;
      expect(passed === 13, "check_count");
    } catch (failure) {
      fail(failure);
      return;
    }
    rt.setAttribute(rt.root, "data-trialworks-result", nonce + ":ok:" + passed);
  }

  // The layout is checked after two frames, or after FRAMES_WAIT ms without
  // them, whichever comes first: a busy headless browser may draw no frame
  // before its virtual time runs out, and layout is computed without one.
  const FRAMES_WAIT = 250;
  let layoutStarted = false;

  function afterFrames() {
    if (layoutStarted) return;
    layoutStarted = true;
    try {
      stage("layout");
      checkLayout();
    } catch (failure) {
      fail(failure);
      return;
    }
    rt.setTimeout(finish, 30);
  }

  function secondFrame() {
    rt.requestAnimationFrame(afterFrames);
  }

  function run() {
    try {
      stage("checks");
      checkApi();
      checkCells();
      checkSeeds();
      checkInvalidSeed();
      checkRejection();
      checkVisiblePaths();
      checkReset();
      checkDetached();
      checkResetButton(checkNewGameButton());
      checkInputs();
      stage("frames");
    } catch (failure) {
      fail(failure);
      return;
    }
    rt.requestAnimationFrame(secondFrame);
    rt.setTimeout(afterFrames, FRAMES_WAIT);
  }

  rt.setTimeout(run, 0);
})(__TRIALWORKS_PRELUDE__);
