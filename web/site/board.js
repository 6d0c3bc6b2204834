// The picture of the board: the two headers with the pins as the guide names
// them, LD3, the solder bridges and the pins that no header carries. Every
// pin of the model (PA0-PA15, PB0-PB7) is an element with data-pin and a
// data-level that follows the model; a click holds an input pin high, then
// low, then lets it go, and each analogue input has a slider for what the ADC
// reads there.
'use strict';

const VantixBoard = (() => {
  // The headers from the USB end down: [label, pin or null, note].
  const LEFT = [
    ['D1', 'PA9', 'skip auto-start'], ['D0', 'PA10'], ['RST'], ['GND'],
    ['D2', 'PA12'], ['D3', 'PB0'], ['D4', 'PB7'], ['D5', 'PB6'], ['D6', 'PB1'], ['D7'], ['D8'],
    ['D9', 'PA8'], ['D10', 'PA11', 'SPI clock'], ['D11', 'PB5', 'SPI out'], ['D12', 'PB4', 'SPI in'],
  ];
  const RIGHT = [
    ['VIN'], ['GND'], ['RST'], ['+5V'], ['A7', 'PA2', 'console TX'], ['A6', 'PA7', 'PWM2'],
    ['A5', 'PA6', 'PWM1'], ['A4', 'PA5'], ['A3', 'PA4'], ['A2', 'PA3'], ['A1', 'PA1', 'motor 2'],
    ['A0', 'PA0', 'motor 1'], ['AREF'], ['+3V3'], ['D13', 'PB3', 'LD3'],
  ];
  const OFF_HEADER = [['PA13', 'SWDIO'], ['PA14', 'SWCLK'], ['PA15', 'console RX'], ['PB2', '']];
  // What RADC reads: PA0..PA7 but the console's PA2.
  const ADC = ['PA0', 'PA1', 'PA3', 'PA4', 'PA5', 'PA6', 'PA7'];
  // The console's lines: a hold there would cut the board off.
  const NO_HOLD = ['PA2', 'PA15'];
  const MODES = ['in', 'out', 'alt', 'analog'];
  const MODE_SHOWN = { in: '', out: 'out', alt: 'alt', analog: 'an' };

  const pinName = (i) => (i < 16 ? 'PA' + i : 'PB' + (i - 16));
  const elements = {};  // pin name: [elements showing it]
  let holds = {};       // pin name: 0 or 1
  let adc = {};         // pin name: 0..4095
  let onChange = () => {};

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function track(pin, e) {
    e.dataset.pin = pin;
    e.dataset.level = '0';
    (elements[pin] = elements[pin] || []).push(e);
  }

  function holdClick(pin) {
    // free -> held high -> held low -> free
    if (!(pin in holds)) holds[pin] = 1;
    else if (holds[pin] === 1) holds[pin] = 0;
    else delete holds[pin];
    showHold(pin);
    onChange({ hold: pin, level: pin in holds ? holds[pin] : -1 });
  }

  function showHold(pin) {
    for (const e of elements[pin] || []) e.dataset.held = pin in holds ? String(holds[pin]) : '';
  }

  // A row of a header: pad, label, port pin, its mode, a note and, for an
  // analogue input, its slider; mirrored on the right header.
  function pinRow(side, [label, pin, note]) {
    const row = el('li', 'pin ' + side + (pin ? '' : ' power'));
    const pad = el('span', 'pad');
    const parts = [pad, el('span', 'label', label)];
    if (pin) {
      if (label !== pin) parts.push(el('span', 'port', pin));
      parts.push(el('span', 'mode'), el('span', 'note', note || ''));
      track(pin, row);
      if (!NO_HOLD.includes(pin)) {
        row.classList.add('holdable');
        row.title = pin + ': a click holds it high, then low, then lets it go (as --pin does)';
        for (const part of parts.slice(0, 2)) part.addEventListener('click', () => holdClick(pin));
      }
      if (ADC.includes(pin)) parts.push(adcSlider(pin));
    }
    if (side === 'right') parts.reverse();
    row.append(...parts);
    return row;
  }

  function adcSlider(pin) {
    const box = el('span', 'adc');
    const slider = el('input');
    Object.assign(slider, { type: 'range', min: 0, max: 4095, step: 1, value: adc[pin] || 0 });
    slider.dataset.adc = pin;
    slider.title = pin + ': what RADC reads while nothing drives the pin (as --adc does)';
    const value = el('span', 'adc-value', String(slider.value));
    slider.addEventListener('input', () => {
      value.textContent = slider.value;
      adc[pin] = Number(slider.value);
      onChange({ adc: pin, value: adc[pin] });
    });
    box.append(slider, value);
    return box;
  }

  // SB16 joins A5 (PA6) with D5 (PB6), SB18 A4 (PA5) with D4 (PB7): rows 7
  // and 8 of the headers, crossing.
  function bridges() {
    const box = el('div', 'bridges');
    box.innerHTML =
      '<svg viewBox="0 0 56 44" preserveAspectRatio="none" aria-hidden="true">' +
      '<line x1="0" y1="11" x2="56" y2="33"/><line x1="0" y1="33" x2="56" y2="11"/></svg>' +
      '<span class="sb sb18" title="SB18 joins D4 (PB7) and A4 (PA5)">SB18</span>' +
      '<span class="sb sb16" title="SB16 joins D5 (PB6) and A5 (PA6)">SB16</span>';
    return box;
  }

  function build(root, settings, changed) {
    holds = Object.assign({}, settings.holds);
    adc = Object.assign({}, settings.adc);
    onChange = changed;
    const board = el('div', 'pcb');
    const top = el('div', 'top');
    top.append(el('div', 'usb', 'USB'));
    const led = el('div', 'led');
    led.append(el('span', 'lamp'), el('span', 'led-label', 'LD3'));
    led.title = 'LD3, the green LED on PB3 (LED)';
    track('PB3', led);
    top.append(led);
    const middle = el('div', 'middle');
    const left = el('ol', 'header left');
    const right = el('ol', 'header right');
    LEFT.forEach((p) => left.append(pinRow('left', p)));
    RIGHT.forEach((p) => right.append(pinRow('right', p)));
    const centre = el('div', 'centre');
    centre.append(el('div', 'chip', 'STM32 F042K6'), bridges(), el('div', 'name', 'NUCLEO-F042K6'));
    middle.append(left, centre, right);
    const off = el('div', 'off-header');
    off.append(el('span', 'off-title', 'Not on the headers'));
    const offList = el('ol', 'header off');
    OFF_HEADER.forEach(([pin, note]) => offList.append(pinRow('off', [pin, pin, note])));
    off.append(offList);
    board.append(top, middle, off);
    root.append(board, legend());
    Object.keys(holds).forEach(showHold);
  }

  function legend() {
    const l = el('p', 'legend');
    l.innerHTML =
      '<span class="pad demo high"></span> high <span class="pad demo low"></span> low ' +
      '<span class="pad demo float"></span> floating &nbsp; ' +
      '<b>out</b> output, <b>alt</b> PWM or console, <b>an</b> analogue; ' +
      'a white ring: a pin held by a click';
    return l;
  }

  // view: 3 numbers a pin (level -1/0/1/2, GPIO mode 0..3, time high in 1/1000).
  function update(view) {
    for (let i = 0; i < view.length / 3; i++) {
      const pin = pinName(i);
      const level = view[3 * i];
      const state = level === 1 ? '1' : '0';
      const shown = level < 0 ? 'float' : level === 2 ? 'clash' : state;
      const mode = MODES[view[3 * i + 1]] || 'in';
      const duty = String(view[3 * i + 2] / 1000);
      for (const e of elements[pin] || []) {
        if (e.dataset.level !== state) e.dataset.level = state;
        if (e.dataset.shown !== shown) e.dataset.shown = shown;
        if (e.dataset.mode !== mode) {
          e.dataset.mode = mode;
          const tag = e.querySelector('.mode');
          if (tag) tag.textContent = MODE_SHOWN[mode];
        }
        e.style.setProperty('--duty', duty);
      }
    }
  }

  return { build, update, pinName };
})();
