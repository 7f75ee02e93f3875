"use strict";

(function () {
  const ROWS = 9;
  const COLUMNS = 9;
  const COLORS = ["cyan", "magenta", "amber"];
  const COLOR_NAMES = { cyan: "cyan", magenta: "magenta", amber: "ambre" };
  const DEFAULT_SEED = 17011;
  const MAX_SEED = 4294967295;
  const SEED_ERROR = "Dezize Dara seed must be an integer between 0 and 4294967295.";
  const BASE_ENDPOINTS = [
    { role: 0, source: [1, 1], receiver: [3, 7] },
    { role: 1, source: [4, 1], receiver: [4, 7] },
    { role: 2, source: [7, 1], receiver: [5, 7] }
  ];
  const BASE_OBSTACLES = [
    [1, 4],
    [2, 2], [2, 3], [2, 4], [2, 5], [2, 6],
    [3, 2], [3, 3], [3, 4], [3, 5], [3, 6],
    [5, 2], [5, 3], [5, 4], [5, 5], [5, 6],
    [6, 2], [6, 3], [6, 4], [6, 5], [6, 6],
    [7, 4]
  ];

  // ---- Board, signature and path rules (no page access) ----

  function transformCell(index, row, column) {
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

  function cellKey(row, column) {
    return row * COLUMNS + column;
  }

  function fnv1a32(text) {
    let hash = 0x811c9dc5;
    for (let i = 0; i < text.length; i += 1) {
      hash ^= text.charCodeAt(i);
      hash = Math.imul(hash, 0x01000193) >>> 0;
    }
    return hash.toString(16).padStart(8, "0");
  }

  function createGame(seed) {
    if (!Number.isSafeInteger(seed) || seed < 0 || seed > MAX_SEED) throw new RangeError(SEED_ERROR);
    const seedU32 = seed >>> 0;
    const transform = seedU32 & 7;
    const colorOffset = Math.floor(seedU32 / 8) % 3;
    const endpoints = new Map();
    const endpointCells = new Map();
    const obstacles = new Set();
    for (const base of BASE_ENDPOINTS) {
      const color = COLORS[(base.role + colorOffset) % 3];
      const source = transformCell(transform, base.source[0], base.source[1]);
      const receiver = transformCell(transform, base.receiver[0], base.receiver[1]);
      endpoints.set(color, { source, receiver });
      endpointCells.set(cellKey(source[0], source[1]), { kind: "source", color });
      endpointCells.set(cellKey(receiver[0], receiver[1]), { kind: "receiver", color });
    }
    for (const base of BASE_OBSTACLES) {
      const cell = transformCell(transform, base[0], base[1]);
      obstacles.add(cellKey(cell[0], cell[1]));
    }
    const paths = new Map(COLORS.map((color) => [color, []]));
    const tokens = [];
    for (let key = 0; key < ROWS * COLUMNS; key += 1) {
      const endpoint = endpointCells.get(key);
      if (obstacles.has(key)) tokens.push("#");
      else if (endpoint) tokens.push((endpoint.kind === "source" ? "s:" : "r:") + endpoint.color);
      else tokens.push(".");
    }
    const signature = fnv1a32(
      "dezize-dara-v1|" + seedU32 + "|" + transform + "|" + colorOffset + "|" + tokens.join(",")
    );
    return { seed, seedU32, transform, colorOffset, endpoints, endpointCells, obstacles, paths, signature };
  }

  function pathColorAt(game, key) {
    for (const color of COLORS) {
      if (game.paths.get(color).some((cell) => cellKey(cell.row, cell.column) === key)) return color;
    }
    return null;
  }

  function isCellRecord(cell) {
    return typeof cell === "object" && cell !== null && Number.isInteger(cell.row) && Number.isInteger(cell.column);
  }

  function sameCell(cell, pair) {
    return cell.row === pair[0] && cell.column === pair[1];
  }

  // The first failing rule's reason, or "accepted".
  function judgePath(game, color, cells) {
    if (!COLORS.includes(color)) return "unknown_color";
    if (!Array.isArray(cells) || cells.length < 2) return "path_too_short";
    for (const cell of cells) {
      if (!isCellRecord(cell)) return "invalid_cell";
      if (cell.row < 0 || cell.row >= ROWS || cell.column < 0 || cell.column >= COLUMNS) return "out_of_bounds";
    }
    const seen = new Set();
    for (const cell of cells) {
      const key = cellKey(cell.row, cell.column);
      if (seen.has(key)) return "repeated_cell";
      seen.add(key);
    }
    for (let i = 1; i < cells.length; i += 1) {
      if (Math.abs(cells[i].row - cells[i - 1].row) + Math.abs(cells[i].column - cells[i - 1].column) !== 1) {
        return "non_contiguous";
      }
    }
    const own = game.endpoints.get(color);
    const first = cells[0];
    const last = cells[cells.length - 1];
    const forward = sameCell(first, own.source) && sameCell(last, own.receiver);
    const backward = sameCell(first, own.receiver) && sameCell(last, own.source);
    if (!forward && !backward) return "endpoint_mismatch";
    for (let i = 0; i < cells.length; i += 1) {
      const key = cellKey(cells[i].row, cells[i].column);
      if (game.obstacles.has(key)) return "obstacle_collision";
      const endpoint = game.endpointCells.get(key);
      if (endpoint && (endpoint.color !== color || (i > 0 && i < cells.length - 1))) return "endpoint_collision";
      const taken = pathColorAt(game, key);
      if (taken !== null && taken !== color) return "path_collision";
    }
    return "accepted";
  }

  function progress(game) {
    const connectedPairs = COLORS.filter((color) => game.paths.get(color).length > 0).length;
    return { connectedPairs, won: connectedPairs === 3 };
  }

  function cellKind(game, key) {
    if (game.obstacles.has(key)) return "obstacle";
    const endpoint = game.endpointCells.get(key);
    if (endpoint) return endpoint.kind;
    return pathColorAt(game, key) !== null ? "path" : "empty";
  }

  function snapshotOf(game) {
    const { connectedPairs, won } = progress(game);
    const cells = [];
    for (let key = 0; key < ROWS * COLUMNS; key += 1) {
      const endpoint = game.endpointCells.get(key);
      cells.push({
        row: Math.floor(key / COLUMNS),
        column: key % COLUMNS,
        kind: cellKind(game, key),
        color: endpoint ? endpoint.color : null,
        path_color: pathColorAt(game, key)
      });
    }
    const paths = {};
    for (const color of COLORS) {
      paths[color] = game.paths.get(color).map((cell) => ({ row: cell.row, column: cell.column }));
    }
    return {
      schema: "dezize-dara-visible-snapshot.v1",
      contract_version: "1.0.0",
      seed: game.seed,
      seed_u32: game.seedU32,
      rows: ROWS,
      columns: COLUMNS,
      board_signature: game.signature,
      state: won ? "won" : "playing",
      pairs_total: 3,
      connected_pairs: connectedPairs,
      won,
      colors: COLORS.slice(),
      endpoints: COLORS.map((color) => {
        const ends = game.endpoints.get(color);
        return {
          color,
          source: { row: ends.source[0], column: ends.source[1] },
          receiver: { row: ends.receiver[0], column: ends.receiver[1] }
        };
      }),
      paths,
      cells
    };
  }

  // ---- Game state and page ----

  const root = document.getElementById("gameRoot");
  const board = document.getElementById("dezizeDaraBoard");
  const gameStatus = document.getElementById("gameStatus");
  const interactionStatus = document.getElementById("interactionStatus");
  const seedInput = document.getElementById("seedInput");
  let game = createGame(DEFAULT_SEED);
  let pending = null;
  let drawingPointer = null;
  let focusKey = 0;

  function say(text) {
    interactionStatus.textContent = text;
  }

  function cellLabel(kind, color, pathColor, key) {
    const place = "ligne " + (Math.floor(key / COLUMNS) + 1) + ", colonne " + ((key % COLUMNS) + 1);
    if (kind === "obstacle") return "Obstacle, " + place;
    if (kind === "source") return "Source " + COLOR_NAMES[color] + ", " + place;
    if (kind === "receiver") return "Récepteur " + COLOR_NAMES[color] + ", " + place;
    if (kind === "path") return "Chemin " + COLOR_NAMES[pathColor] + ", " + place;
    return "Case libre, " + place;
  }

  function draw() {
    const view = snapshotOf(game);
    root.dataset.state = view.state;
    root.dataset.seed = String(game.seed);
    gameStatus.textContent = view.won ? "Circuit complet" : view.connected_pairs + "/3 signaux reliés";
    const hadFocus = typeof board.contains === "function" && board.contains(document.activeElement);
    const preview = new Set(pending ? pending.cells.map((cell) => cellKey(cell.row, cell.column)) : []);
    const buttons = view.cells.map((cell, key) => {
      const button = document.createElement("button");
      button.type = "button";
      button.className = preview.has(key) ? "maze-cell is-preview" : "maze-cell";
      button.setAttribute("role", "gridcell");
      button.setAttribute("data-cell", "true");
      button.setAttribute("data-row", String(cell.row));
      button.setAttribute("data-column", String(cell.column));
      button.setAttribute("data-kind", cell.kind);
      if (cell.color !== null) button.setAttribute("data-color", cell.color);
      if (cell.path_color !== null) button.setAttribute("data-path-color", cell.path_color);
      if (preview.has(key)) button.setAttribute("data-preview-color", pending.color);
      button.setAttribute("aria-label", cellLabel(cell.kind, cell.color, cell.path_color, key));
      button.tabIndex = key === focusKey ? 0 : -1;
      return button;
    });
    board.replaceChildren(...buttons);
    if (hadFocus) buttons[focusKey].focus();
  }

  function snapshot() {
    return snapshotOf(game);
  }

  function newGame(seed) {
    const next = createGame(seed);
    game = next;
    pending = null;
    drawingPointer = null;
    seedInput.value = String(seed);
    draw();
    return snapshot();
  }

  function reset() {
    return newGame(game.seed);
  }

  function applyPath(color, cells) {
    const reason = judgePath(game, color, cells);
    if (reason === "accepted") {
      game.paths.set(color, cells.map((cell) => ({ row: cell.row, column: cell.column })));
      pending = null;
      draw();
    }
    return { accepted: reason === "accepted", reason, snapshot: snapshot() };
  }

  // ---- Drawing a path by pointer or keyboard ----

  function keyOfButton(element) {
    const button = element && typeof element.closest === "function" ? element.closest("[data-cell]") : null;
    if (!button) return -1;
    return cellKey(Number(button.getAttribute("data-row")), Number(button.getAttribute("data-column")));
  }

  function keyAtPoint(x, y) {
    const buttons = board.children;
    for (let key = 0; key < buttons.length; key += 1) {
      const box = buttons[key].getBoundingClientRect();
      if (x >= box.left && x < box.right && y >= box.top && y < box.bottom) return key;
    }
    return -1;
  }

  function startPending(key) {
    const endpoint = game.endpointCells.get(key);
    if (!endpoint) return false;
    pending = { color: endpoint.color, cells: [{ row: Math.floor(key / COLUMNS), column: key % COLUMNS }] };
    say("Signal " + COLOR_NAMES[endpoint.color] + " sélectionné");
    draw();
    return true;
  }

  function extendPending(key) {
    if (!pending || key < 0) return;
    const cells = pending.cells;
    const next = { row: Math.floor(key / COLUMNS), column: key % COLUMNS };
    const last = cells[cells.length - 1];
    const before = cells.length > 1 ? cells[cells.length - 2] : null;
    if (before && before.row === next.row && before.column === next.column) {
      cells.pop();
      draw();
      return;
    }
    if (Math.abs(last.row - next.row) + Math.abs(last.column - next.column) !== 1) return;
    if (cells.some((cell) => cell.row === next.row && cell.column === next.column)) return;
    if (game.obstacles.has(key)) return;
    const endpoint = game.endpointCells.get(key);
    if (endpoint && endpoint.color !== pending.color) return;
    const taken = pathColorAt(game, key);
    if (taken !== null && taken !== pending.color) return;
    cells.push(next);
    draw();
  }

  function submitPending() {
    if (!pending) return;
    const { color, cells } = pending;
    const answer = applyPath(color, cells);
    if (answer.accepted) {
      say("Signal " + COLOR_NAMES[color] + " relié");
    } else {
      pending = null;
      say("Chemin refusé : " + answer.reason);
      draw();
    }
  }

  function dropPending() {
    if (!pending) return;
    pending = null;
    drawingPointer = null;
    draw();
  }

  board.addEventListener("pointerdown", (event) => {
    const key = keyOfButton(event.target);
    if (key < 0 || !game.endpointCells.has(key)) return;
    event.preventDefault();
    focusKey = key;
    drawingPointer = event.pointerId;
    try {
      board.setPointerCapture(event.pointerId);
    } catch (ignored) {
      // A pointer the browser does not track cannot be captured.
    }
    startPending(key);
  });

  board.addEventListener("pointermove", (event) => {
    if (drawingPointer === null || event.pointerId !== drawingPointer) return;
    extendPending(keyAtPoint(event.clientX, event.clientY));
  });

  board.addEventListener("pointerup", (event) => {
    if (drawingPointer === null || event.pointerId !== drawingPointer) return;
    extendPending(keyAtPoint(event.clientX, event.clientY));
    drawingPointer = null;
    submitPending();
  });

  board.addEventListener("pointercancel", (event) => {
    if (drawingPointer === null || event.pointerId !== drawingPointer) return;
    dropPending();
  });

  const STEPS = { ArrowUp: [-1, 0], ArrowDown: [1, 0], ArrowLeft: [0, -1], ArrowRight: [0, 1] };

  board.addEventListener("keydown", (event) => {
    const key = keyOfButton(event.target);
    if (key < 0) return;
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      focusKey = key;
      if (pending) submitPending();
      else startPending(key);
      return;
    }
    if (event.key === "Escape") {
      dropPending();
      return;
    }
    const step = STEPS[event.key];
    if (!step) return;
    event.preventDefault();
    const row = Math.floor(key / COLUMNS) + step[0];
    const column = (key % COLUMNS) + step[1];
    if (row < 0 || row >= ROWS || column < 0 || column >= COLUMNS) return;
    board.children[key].tabIndex = -1;
    focusKey = cellKey(row, column);
    if (pending) extendPending(focusKey);
    board.children[focusKey].tabIndex = 0;
    board.children[focusKey].focus();
  });

  document.getElementById("newGameBtn").addEventListener("click", () => {
    const text = String(seedInput.value).trim();
    try {
      newGame(text === "" ? Number.NaN : Number(text));
      say("Nouvelle grille prête");
    } catch (error) {
      say(error.message);
    }
  });

  document.getElementById("resetBtn").addEventListener("click", () => {
    reset();
    say("Grille réinitialisée");
  });

  globalThis.__DEZIZE_DARA_CANDIDATE__ = Object.freeze({
    benchmark: "dezize-dara-v1",
    implementation_started: true,
    implementation_kind: "visible_reference"
  });
  globalThis.__DEZIZE_DARA_VISIBLE_API__ = Object.freeze({ newGame, snapshot, applyPath, reset });

  newGame(DEFAULT_SEED);
})();
