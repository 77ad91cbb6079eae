
// SPDX-License-Identifier: MIT
// The report page's script. It reads the data block, draws the summary, and draws only
// the rows of the table that are in view, so that a batch of tens of thousands of
// pictures scrolls as smoothly as a few. Every text from the data goes into the page as
// text (textContent, attributes set by property), never as markup.
'use strict';
(() => {
  const data = JSON.parse(document.getElementById('report-data').textContent);
  const columns = data.columns;
  const at = Object.create(null);
  columns.forEach((name, i) => { at[name] = i; });
  // Each row holds the table's cells in the order of columns, then these three.
  const PREVIEW = columns.length;
  const HUES = columns.length + 1;
  const HUE_MAX = columns.length + 2;
  const HUE_STEP = columns.length + 3;
  const rows = data.rows;
  const classes = data.classes;
  const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
  const OVERSCAN = 6;  // rows drawn beyond each edge of the view

  const byId = (id) => document.getElementById(id);
  const make = (tag, className, text) => {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  };
  const cell = (r, name) => (name in at ? rows[r][at[name]] : null);
  const failed = (r) => Boolean(cell(r, 'error'));
  const hundredths = (v) => {
    if (v === null || v === undefined) return '';
    const whole = Math.floor(v / 100);
    return whole + '.' + String(v % 100).padStart(2, '0');
  };
  const ordinal = (n) => {
    const tens = n % 100;
    const suffix = tens >= 11 && tens <= 13 ? 'th' : ({ 1: 'st', 2: 'nd', 3: 'rd' })[n % 10] || 'th';
    return n + suffix;
  };
  const integer = (v) => (v === null || v === undefined ? '' : Number(v).toLocaleString('en-US'));
  // Whole millionths as the table writes them: -1234567 as "-1.234567".
  const millionths = (v) => {
    if (v === null || v === undefined) return '';
    const magnitude = Math.abs(v);
    return (v < 0 ? '-' : '') + Math.floor(magnitude / 1e6) + '.' + String(magnitude % 1e6).padStart(6, '0');
  };
  const kinds = data.kinds || [];
  const roles = data.roles || [];
  // A cell's text as stats.csv has it, by its column's kind.
  const formatted = (r, name) => {
    const v = cell(r, name);
    const kind = kinds[at[name]];
    if (kind === 'millionths') return millionths(v);
    if (kind === 'hundredths') return hundredths(v);
    if (kind === 'integer') return v === null || v === undefined ? '' : String(v);
    return v ?? '';
  };
  // The field's measures (stats --indices), when the batch has them, in table order.
  const measures = columns.filter((name, i) => roles[i] === 'index');

  // ---- The columns of the table ----------------------------------------------------

  const shareOf = (name) => name + '_share';
  const tableColumns = [];
  const addColumn = (c) => tableColumns.push(Object.assign({ numeric: false, width: 'auto' }, c));
  addColumn({ id: 'index', label: '#', width: '3.2rem', numeric: true, value: (r) => r,
              draw: (node, r) => { node.textContent = String(r + 1); } });
  addColumn({ id: 'previews', label: 'picture · ' + data.view.name, width: '200px', draw: drawPreviews });
  addColumn({ id: 'file', label: 'file', width: 'minmax(12rem, 22rem)', value: (r) => cell(r, 'file'),
              draw: drawPath });
  if ('region' in at) {
    addColumn({ id: 'region', label: 'region', width: 'minmax(4rem, 9rem)', value: (r) => cell(r, 'region') });
  }
  for (const i of data.fields) {
    const name = columns[i];
    addColumn({ id: name, label: name, width: 'minmax(4rem, 9rem)', value: (r) => rows[r][i],
                numeric: typeof rows.find((row) => row[i] !== null)?.[i] === 'number' });
  }
  addColumn({ id: 'bar', label: 'shares', width: '11rem', draw: drawBar });
  for (const c of classes) {
    addColumn({ id: shareOf(c.name), label: c.label, colour: c.colour, width: '4.4rem', numeric: true,
                value: (r) => cell(r, shareOf(c.name)),
                draw: (node, r) => { node.textContent = hundredths(cell(r, shareOf(c.name))); } });
  }
  // The field's measures a glance needs; the larger view of a row has every one.
  for (const name of ['gcc', 'rcc', 'exg_mean', 'exg_share', 'canopeo_share']) {
    if (!measures.includes(name)) continue;
    addColumn({ id: name, label: name.replace('_', ' '), width: '5.6rem', numeric: true,
                value: (r) => cell(r, name), draw: (node, r) => { node.textContent = formatted(r, name); } });
  }
  addColumn({ id: 'pixels', label: 'pixels', width: '7.5rem', numeric: true, value: (r) => cell(r, 'pixels'),
              draw: (node, r) => { node.textContent = integer(cell(r, 'pixels')); } });
  if ('area' in at) {
    addColumn({ id: 'area', label: 'area', width: '7.5rem', numeric: true, value: (r) => cell(r, 'area'),
                draw: (node, r) => {
                  const v = cell(r, 'area');
                  if (v !== null) node.textContent = v.toLocaleString('en-US', { maximumFractionDigits: 2 });
                } });
  }
  addColumn({ id: 'size', label: 'size', width: '7.5rem', numeric: true,
              value: (r) => (cell(r, 'width') === null ? null : cell(r, 'width') * cell(r, 'height')),
              draw: (node, r) => {
                if (cell(r, 'width') !== null) node.textContent = cell(r, 'width') + ' × ' + cell(r, 'height');
              } });
  addColumn({ id: 'taken', label: 'taken', width: '10.5rem', value: (r) => cell(r, 'taken') });
  addColumn({ id: 'format', label: 'format', width: '4.2rem', value: (r) => cell(r, 'format') });
  addColumn({ id: 'error', label: 'error', width: 'minmax(10rem, 1fr)', value: (r) => cell(r, 'error'),
              wrap: true });
  const template = tableColumns.map((c) => c.width).join(' ');

  // ---- Sorting and filtering -------------------------------------------------------

  let sortColumn = tableColumns[0];
  let sortDescending = false;
  let order = rows.map((_, r) => r);  // the rows shown, in their order

  const empty = (v) => v === null || v === undefined || v === '';
  // Empty cells go last in either direction; ties keep the batch's order.
  const compare = (a, b) => {
    const va = sortColumn.value(a);
    const vb = sortColumn.value(b);
    if (empty(va) || empty(vb)) return empty(va) === empty(vb) ? a - b : (empty(va) ? 1 : -1);
    let d = typeof va === 'number' && typeof vb === 'number' ? va - vb : collator.compare(String(va), String(vb));
    if (sortDescending) d = -d;
    return d !== 0 ? d : a - b;
  };

  const filterBox = byId('filter');
  const failedOnly = byId('failed-only');
  const apply = () => {
    const needle = filterBox.value.trim().toLocaleLowerCase();
    const only = failedOnly.checked;
    order = [];
    for (let r = 0; r < rows.length; ++r) {
      if (only && !failed(r)) continue;
      if (needle) {
        const names = String(cell(r, 'file') ?? '') + '\n' + String(cell(r, 'region') ?? '');
        if (!names.toLocaleLowerCase().includes(needle)) continue;
      }
      order.push(r);
    }
    order.sort(compare);
    byId('showing').textContent = order.length === rows.length
      ? rows.length + ' rows'
      : 'showing ' + order.length + ' of ' + rows.length + ' rows';
    redraw();
  };

  // ---- The table's head ------------------------------------------------------------

  const head = byId('head');
  head.style.gridTemplateColumns = template;
  const headCells = new Map();
  for (const c of tableColumns) {
    const node = make('div', 'cell' + (c.numeric ? ' numeric' : ''));
    node.setAttribute('role', 'columnheader');
    node.dataset.column = c.id;
    if (c.value) {
      const button = make('button');
      button.type = 'button';
      // A class's colour runs along the top of its header.
      if (c.colour) node.style.boxShadow = 'inset 0 4px 0 ' + c.colour;
      button.append(document.createTextNode(c.label));
      button.title = 'Sort by ' + (c.id === 'index' ? 'the batch order' : c.id);
      button.addEventListener('click', () => {
        sortDescending = sortColumn === c ? !sortDescending : false;
        sortColumn = c;
        for (const [other, n] of headCells) {
          if (other === c) n.setAttribute('aria-sort', sortDescending ? 'descending' : 'ascending');
          else n.removeAttribute('aria-sort');
        }
        apply();
      });
      node.append(button);
    } else {
      node.append(make('span', 'plain', c.label));
    }
    headCells.set(c, node);
    head.append(node);
  }
  headCells.get(sortColumn).setAttribute('aria-sort', 'ascending');

  // ---- The rows, drawn as they come into view --------------------------------------

  const scroller = byId('table');
  const body = byId('rows');
  const rowHeight = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--row-height')) || 76;
  body.style.height = rows.length * rowHeight + 'px';
  scroller.setAttribute('aria-rowcount', String(rows.length + 1));
  head.setAttribute('aria-rowindex', '1');
  const drawn = new Map();  // place in order -> row element

  function drawPreviews(node, r) {
    node.classList.add('previews');
    const stem = rows[r][PREVIEW];
    if (!stem) {
      node.append(make('span', 'no-preview', 'no preview'));
      return;
    }
    const name = cell(r, 'file');
    for (const [suffix, what] of [['.png', 'the picture'], ['-view.png', 'the ' + data.view.name + ' view']]) {
      const button = make('button');
      button.type = 'button';
      button.title = 'Show ' + what + ' larger, with the hue histogram';
      const image = make('img');
      image.loading = 'lazy';
      image.decoding = 'async';
      image.alt = what + ' of ' + name;
      image.src = stem + suffix;
      button.append(image);
      button.addEventListener('click', () => openDetail(r));
      node.append(button);
    }
  }

  function drawPath(node, r) {
    const path = cell(r, 'file');
    const cut = path.lastIndexOf('/') + 1;
    node.classList.add('path');
    node.title = path;
    if (cut > 0) node.append(make('span', 'folder', path.slice(0, cut)));
    node.append(make('span', 'name', path.slice(cut)));
  }

  function drawBar(node, r) {
    const bar = make('div', 'bar');
    const parts = [];
    for (const c of classes) {
      const v = cell(r, shareOf(c.name));
      if (!v) continue;
      const segment = make('span');
      segment.style.width = v / 100 + '%';
      segment.style.background = c.colour;
      bar.append(segment);
      parts.push(c.label + ' ' + hundredths(v) + ' %');
    }
    bar.title = parts.join(', ');
    bar.setAttribute('role', 'img');
    bar.setAttribute('aria-label', parts.length ? parts.join(', ') : 'no shares');
    node.append(bar);
  }

  const makeRow = (r, place) => {
    const row = make('div', 'row' + (failed(r) ? ' failed' : ''));
    row.setAttribute('role', 'row');
    row.setAttribute('aria-rowindex', String(place + 2));
    row.style.gridTemplateColumns = template;
    row.style.transform = 'translateY(' + place * rowHeight + 'px)';
    row.dataset.row = String(r);
    for (const c of tableColumns) {
      const node = make('div', 'cell' + (c.numeric ? ' numeric' : '') + (c.wrap ? ' wrap' : '') +
                         (c.id === 'error' ? ' error' : ''));
      node.setAttribute('role', 'cell');
      node.dataset.column = c.id;
      if (c.draw) {
        c.draw(node, r);
      } else {
        const v = c.value(r);
        node.textContent = empty(v) ? '' : String(v);
        if (!empty(v)) node.title = String(v);
      }
      row.append(node);
    }
    return row;
  };

  let pending = false;
  const draw = () => {
    pending = false;
    const top = scroller.scrollTop - head.offsetHeight;
    const first = Math.max(0, Math.floor(top / rowHeight) - OVERSCAN);
    const last = Math.min(order.length, Math.ceil((top + scroller.clientHeight) / rowHeight) + OVERSCAN);
    for (const [place, row] of drawn) {
      if (place < first || place >= last) {
        row.remove();
        drawn.delete(place);
      }
    }
    for (let place = first; place < last; ++place) {
      if (drawn.has(place)) continue;
      const row = makeRow(order[place], place);
      body.append(row);
      drawn.set(place, row);
    }
  };
  const schedule = () => {
    if (!pending) {
      pending = true;
      requestAnimationFrame(draw);
    }
  };
  function redraw() {
    for (const row of drawn.values()) row.remove();
    drawn.clear();
    body.style.height = order.length * rowHeight + 'px';
    draw();
  }
  scroller.addEventListener('scroll', schedule, { passive: true });
  window.addEventListener('resize', schedule);

  // ---- The summary -----------------------------------------------------------------

  const summary = byId('summary-line');
  const rowsNote = rows.length !== data.pictures ? ', ' + rows.length + ' rows' : '';
  summary.append(document.createTextNode(data.pictures + (data.pictures === 1 ? ' picture' : ' pictures') +
                                         rowsNote + ', '));
  if (data.failed > 0) {
    const link = make('button', null, data.failed + ' failed');
    link.type = 'button';
    link.id = 'show-failed';
    link.title = 'Show only the pictures that could not be measured';
    link.addEventListener('click', () => {
      failedOnly.checked = true;
      apply();
      scroller.scrollTop = 0;
      scroller.focus();
    });
    summary.append(link);
  } else {
    summary.append(document.createTextNode('none failed'));
  }

  const facts = byId('facts');
  const fact = (term, value) => {
    const pair = make('div');
    pair.append(make('dt', null, term), make('dd', null, value));
    facts.append(pair);
  };
  fact('view', data.view.name + ' (' + data.view.caption + ')');
  fact('options', data.options || 'none');
  fact('version', data.version);

  const legend = byId('legend');
  for (const c of classes) {
    const item = make('li');
    const swatch = make('span', 'swatch');
    swatch.style.background = c.colour;
    item.append(swatch, document.createTextNode(c.label));
    legend.append(item);
  }

  // The histogram of one class's share across the measured rows.
  const choice = byId('class-choice');
  for (const c of classes) {
    const option = make('option', null, c.label);
    option.value = c.name;
    choice.append(option);
  }
  const mean = (name) => {
    let sum = 0;
    let n = 0;
    for (let r = 0; r < rows.length; ++r) {
      const v = cell(r, shareOf(name));
      if (v !== null) { sum += v; ++n; }
    }
    return n ? sum / n : 0;
  };
  // The view's class when it shows one; otherwise the hue class (or white) the batch
  // holds most of.
  choice.value = data.view.class ?? classes.slice(0, -1).reduce((a, b) => (mean(b.name) > mean(a.name) ? b : a)).name;

  const drawBatchHistogram = () => {
    const c = classes.find((k) => k.name === choice.value);
    const bins = new Array(20).fill(0);
    let measured = 0;
    for (let r = 0; r < rows.length; ++r) {
      const v = cell(r, shareOf(c.name));
      if (v === null) continue;
      ++measured;
      bins[Math.min(19, Math.floor(v / 500))] += 1;
    }
    const canvas = byId('batch-histogram');
    const g = canvas.getContext('2d');
    const w = canvas.width;
    const h = canvas.height;
    const left = 36;
    const bottom = h - 24;
    const top = 12;
    const most = Math.max(1, ...bins);
    g.clearRect(0, 0, w, h);
    g.font = '11px system-ui, sans-serif';
    g.fillStyle = '#5b6470';
    g.strokeStyle = '#d5d9de';
    g.textAlign = 'right';
    g.textBaseline = 'middle';
    for (const t of [0, Math.ceil(most / 2), most]) {
      const y = bottom - (t / most) * (bottom - top);
      g.fillText(String(t), left - 6, y);
      g.beginPath();
      g.moveTo(left, y);
      g.lineTo(w - 24, y);
      g.stroke();
    }
    const step = (w - 24 - left) / 20;
    g.textAlign = 'center';
    g.textBaseline = 'top';
    for (let i = 0; i <= 20; i += 4) g.fillText(i * 5 + ' %', left + i * step, bottom + 6);
    g.fillStyle = c.colour;
    g.strokeStyle = 'rgba(0, 0, 0, 0.35)';
    bins.forEach((n, i) => {
      if (!n) return;
      const y = bottom - (n / most) * (bottom - top);
      g.fillRect(left + i * step + 1, y, step - 2, bottom - y);
      g.strokeRect(left + i * step + 1.5, y + 0.5, step - 3, bottom - y - 1);
    });
    canvas.setAttribute('aria-label', 'Share of ' + c.label + ' over ' + measured + ' measured rows, in 20 steps: ' +
                        bins.join(', '));
  };
  choice.addEventListener('change', drawBatchHistogram);

  // ---- A measure over time -----------------------------------------------------------

  // Shown when the measured rows were taken on more than one date: one line for the
  // chosen region (or the pictures, without regions) of the chosen measure over taken.
  const timeOf = (r) => {
    const taken = cell(r, 'taken');
    if (!taken || failed(r)) return null;
    const t = Date.parse(taken.length === 19 ? taken : taken.replace(' ', 'T'));
    return Number.isNaN(t) ? null : t;
  };
  const dates = new Set();
  for (let r = 0; r < rows.length; ++r) if (timeOf(r) !== null) dates.add(cell(r, 'taken').slice(0, 10));
  const timeFigure = byId('over-time');
  if (dates.size > 1) {
    timeFigure.hidden = false;
    const measureChoice = byId('time-measure');
    const regionChoice = byId('time-region');
    for (const name of measures.filter((m) => ['gcc', 'rcc', 'exg_mean', 'exg_share', 'canopeo_share'].includes(m))) {
      const option = make('option', null, name);
      option.value = name;
      measureChoice.append(option);
    }
    for (const c of classes) {
      const option = make('option', null, c.label + ' share');
      option.value = shareOf(c.name);
      measureChoice.append(option);
    }
    measureChoice.value = measures.includes('gcc') ? 'gcc' : shareOf(choice.value);
    const regionIds = [...new Set(rows.map((_, r) => cell(r, 'region')).filter((v) => v !== null))];
    if (regionIds.length === 0) {
      byId('time-region-label').hidden = true;
    } else {
      for (const id of regionIds) {
        const option = make('option', null, id);
        option.value = id;
        regionChoice.append(option);
      }
    }
    const drawOverTime = () => {
      const name = measureChoice.value;
      const share = name.endsWith('_share');
      const scale = kinds[at[name]] === 'millionths' ? 1e6 : 100;
      const region = regionIds.length ? regionChoice.value : null;
      const points = [];
      for (let r = 0; r < rows.length; ++r) {
        const t = timeOf(r);
        const v = cell(r, name);
        if (t === null || v === null || (region !== null && cell(r, 'region') !== region)) continue;
        points.push([t, v / scale]);
      }
      points.sort((a, b) => a[0] - b[0]);
      const canvas = byId('time-chart');
      const g = canvas.getContext('2d');
      const w = canvas.width;
      const h = canvas.height;
      const left = 56;
      const right = w - 16;
      const top = 12;
      const bottom = h - 28;
      g.clearRect(0, 0, w, h);
      g.font = '11px system-ui, sans-serif';
      g.fillStyle = '#5b6470';
      g.strokeStyle = '#d5d9de';
      if (points.length === 0) {
        g.textAlign = 'center';
        g.fillText('no measured picture with a time', w / 2, h / 2);
        canvas.setAttribute('aria-label', name + ' over time: no measured picture with a time');
        return;
      }
      let low = share ? 0 : Math.min(...points.map((p) => p[1]));
      let high = share ? 100 : Math.max(...points.map((p) => p[1]));
      if (high - low < 1e-9) { low -= 0.01; high += 0.01; }
      if (!share) { const pad = (high - low) * 0.08; low -= pad; high += pad; }
      const t0 = points[0][0];
      const t1 = points[points.length - 1][0];
      const x = (t) => (t1 === t0 ? (left + right) / 2 : left + ((t - t0) / (t1 - t0)) * (right - left));
      const y = (v) => bottom - ((v - low) / (high - low)) * (bottom - top);
      g.textAlign = 'right';
      g.textBaseline = 'middle';
      for (let i = 0; i <= 4; ++i) {
        const v = low + ((high - low) * i) / 4;
        g.fillText(share ? v.toFixed(0) + ' %' : v.toFixed(3), left - 6, y(v));
        g.beginPath();
        g.moveTo(left, y(v));
        g.lineTo(right, y(v));
        g.stroke();
      }
      const day = (t) => {
        const d = new Date(t);
        return d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0') + '-' + String(d.getDate()).padStart(2, '0');
      };
      g.textBaseline = 'top';
      const ticks = t1 === t0 ? 0 : 4;
      for (let i = 0; i <= ticks; ++i) {
        const t = t0 + ((t1 - t0) * i) / Math.max(1, ticks);
        // The end labels kept inside the chart.
        g.textAlign = ticks === 0 ? 'center' : i === 0 ? 'left' : i === ticks ? 'right' : 'center';
        g.fillText(day(t), x(t), bottom + 6);
      }
      const c = classes.find((k) => shareOf(k.name) === name);
      g.strokeStyle = c ? c.colour : '#2e7d32';
      g.fillStyle = g.strokeStyle;
      g.lineWidth = 1.5;
      g.beginPath();
      points.forEach(([t, v], i) => (i ? g.lineTo(x(t), y(v)) : g.moveTo(x(t), y(v))));
      g.stroke();
      g.lineWidth = 1;
      for (const [t, v] of points) {
        g.beginPath();
        g.arc(x(t), y(v), 2.5, 0, 2 * Math.PI);
        g.fill();
      }
      canvas.dataset.points = String(points.length);
      canvas.setAttribute('aria-label', name + (region !== null ? ' of region ' + region : '') + ' over time: ' +
                          points.length + ' pictures from ' + day(t0) + ' to ' + day(t1));
    };
    measureChoice.addEventListener('change', drawOverTime);
    regionChoice.addEventListener('change', drawOverTime);
    drawOverTime();
  }

  // ---- The larger view of one row --------------------------------------------------

  const detail = byId('detail');
  byId('detail-close').addEventListener('click', () => detail.close());
  detail.addEventListener('click', (event) => { if (event.target === detail) detail.close(); });

  const decodeHues = (text) => {
    const bytes = atob(text);
    const out = new Uint8Array(bytes.length);
    for (let i = 0; i < bytes.length; ++i) out[i] = bytes.charCodeAt(i);
    return out;
  };

  const drawHues = (r) => {
    const canvas = byId('detail-hues');
    const g = canvas.getContext('2d');
    const w = canvas.width;
    const h = canvas.height;
    const left = 8;
    const bottom = h - 22;
    const top = 8;
    g.clearRect(0, 0, w, h);
    const text = rows[r][HUES];
    const hues = text ? decodeHues(text) : new Uint8Array(360);
    const step = (w - 2 * left) / 360;
    // The hue classes' bounds, 18 degrees past each multiple of 36.
    g.strokeStyle = '#e3e6ea';
    for (let b = 18; b < 360; b += 36) {
      g.beginPath();
      g.moveTo(left + b * step, top);
      g.lineTo(left + b * step, bottom);
      g.stroke();
    }
    for (let hue = 0; hue < 360; ++hue) {
      if (!hues[hue]) continue;
      const y = bottom - (hues[hue] / 255) * (bottom - top);
      g.fillStyle = 'hsl(' + hue + ', 100%, 45%)';
      g.fillRect(left + hue * step, y, Math.max(1, step), bottom - y);
    }
    g.fillStyle = '#5b6470';
    g.font = '11px system-ui, sans-serif';
    g.textAlign = 'center';
    g.textBaseline = 'top';
    for (let t = 0; t <= 360; t += 60) g.fillText(t + '°', left + t * step, bottom + 5);
    const most = rows[r][HUE_MAX];
    const every = rows[r][HUE_STEP];
    const of = every > 1
      ? 'Hue histogram of the pixels in the ten hue classes, in every ' + ordinal(every) +
        ' row (the report\'s --histogram takes every row); the tallest bin holds '
      : 'Hue histogram of the pixels in the ten hue classes; the tallest bin holds ';
    byId('detail-hues-caption').textContent = text
      ? of + integer(most) + ' pixels'
      : 'No hue histogram: the picture could not be measured';
    canvas.setAttribute('aria-label', 'Hue histogram, 360 bins');
  };

  const drawNumbers = (r) => {
    const table = byId('detail-numbers');
    table.replaceChildren();
    const headRow = make('tr');
    for (const t of ['class', 'pixels', 'share %']) headRow.append(make('th', null, t));
    table.append(headRow);
    for (const c of classes) {
      const tr = make('tr');
      const name = make('td');
      const swatch = make('span', 'swatch-head');
      swatch.style.background = c.colour;
      name.append(swatch, document.createTextNode(c.label));
      tr.append(name, make('td', null, integer(cell(r, c.name + '_count'))),
                make('td', null, hundredths(cell(r, shareOf(c.name)))));
      table.append(tr);
    }
    const more = [['pixels', integer(cell(r, 'pixels'))],
                  ['without data', integer(cell(r, 'nodata_pixels'))], ['format', cell(r, 'format')],
                  ['colour space', cell(r, 'colour_space')], ['pages', cell(r, 'pages')],
                  ['taken', cell(r, 'taken')]];
    if ('outside_pixels' in at) more.push(['outside the picture', integer(cell(r, 'outside_pixels'))]);
    if ('transparent_count' in at) more.push(['transparent', integer(cell(r, 'transparent_count'))]);
    for (const [term, value] of more) {
      const tr = make('tr');
      tr.append(make('td', null, term), make('td', null, value ?? ''), make('td'));
      table.append(tr);
    }
    for (const name of measures) {
      const tr = make('tr', 'measure');
      tr.append(make('td', null, name), make('td', null, formatted(r, name)), make('td'));
      table.append(tr);
    }
  };

  function openDetail(r) {
    const region = cell(r, 'region');
    byId('detail-title').textContent = cell(r, 'file') + (region !== null ? ' — region ' + region : '');
    const stem = rows[r][PREVIEW];
    const picture = byId('detail-picture');
    const view = byId('detail-view');
    picture.src = stem + '.png';
    picture.alt = 'the picture ' + cell(r, 'file');
    view.src = stem + '-view.png';
    view.alt = 'the ' + data.view.name + ' view of ' + cell(r, 'file');
    byId('detail-view-caption').textContent = 'the view ' + data.view.name + ' (' + data.view.caption + ')';
    drawHues(r);
    drawNumbers(r);
    detail.showModal();
  }

  filterBox.addEventListener('input', apply);
  failedOnly.addEventListener('change', apply);
  drawBatchHistogram();
  apply();
  document.documentElement.dataset.ready = 'true';
})();
