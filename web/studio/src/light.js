// The light: dragged over the picture (mouse, pen or touch; Ctrl snaps it
// to the centre lines), moved with the arrow keys (Shift for larger steps)
// or typed in its two fields, each move one step for Ctrl+Z (Ctrl+Shift+Z,
// Ctrl+Y again) on the picture.
// Typed positions outside this range are taken, with a hint.
const LIGHT_USUAL = [-1, 2];
// How near a centre line Ctrl pulls the light onto it, as a fraction.
const SNAP = 0.04;
const ARROWS = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };

// render(isPreview, inputAt): draws the picture with the light as it is now.
export function lightControl({ stage, canvas, fieldX, fieldY, help, view, render, say }) {
  let light = [0.3, 0.3];

  const round = (v) => Math.round(v * 10000) / 10000;
  const lightUndo = [];
  const lightRedo = [];
  let lightStepOpen = false;   // a run of arrow keys is one step

  function rememberLight() {
    lightUndo.push([...light]);
    if (lightUndo.length > 500) lightUndo.shift();
    lightRedo.length = 0;
  }

  function showLightFields() {
    fieldX.value = String(light[0]);
    fieldY.value = String(light[1]);
    const out = light.some((v) => v < LIGHT_USUAL[0] || v > LIGHT_USUAL[1]);
    for (const input of [fieldX, fieldY]) input.classList.toggle('out-of-range', out);
    help.textContent = out
      ? `outside the usual range (${LIGHT_USUAL[0]} to ${LIGHT_USUAL[1]}): the light is far off the picture`
      : 'fractions of the width and height; Ctrl snaps to the centre';
    view.showLight(light);
  }

  function setLight(x, y, isPreview, inputAt) {
    light = [round(x), round(y)];
    showLightFields();
    render(isPreview, inputAt);
  }

  function undoLight(redo) {
    const from = redo ? lightRedo : lightUndo;
    const to = redo ? lightUndo : lightRedo;
    if (!from.length) return;
    to.push([...light]);
    light = from.pop();
    showLightFields();
    render(false);
  }

  let dragging = null;
  function lightAt(event) {
    const box = stage.getBoundingClientRect();
    let [x, y] = [(event.clientX - box.left) / box.width, (event.clientY - box.top) / box.height];
    // Ctrl (Cmd) pulls the light onto the centre lines near it.
    if (event.ctrlKey || event.metaKey) {
      if (Math.abs(x - 0.5) < SNAP) x = 0.5;
      if (Math.abs(y - 0.5) < SNAP) y = 0.5;
    }
    return [x, y];
  }
  stage.addEventListener('pointerdown', (event) => {
    if (event.button !== 0 || view.panning()) return;
    dragging = event.pointerId;
    stage.setPointerCapture(event.pointerId);
    canvas.focus();
    rememberLight();
    setLight(...lightAt(event), true, event.timeStamp);
  });
  stage.addEventListener('pointermove', (event) => {
    if (dragging === event.pointerId) setLight(...lightAt(event), true, event.timeStamp);
  });
  const endDrag = (event) => {
    if (dragging !== event.pointerId) return;
    dragging = null;
    setLight(...lightAt(event), false, event.timeStamp);
  };
  stage.addEventListener('pointerup', endDrag);
  stage.addEventListener('pointercancel', endDrag);

  stage.addEventListener('keydown', (event) => {
    if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'z') {
      event.preventDefault();
      undoLight(event.shiftKey);
      return;
    }
    if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'y') {
      event.preventDefault();
      undoLight(true);
      return;
    }
    const step = ARROWS[event.key];
    if (!step) return;
    event.preventDefault();
    if (!lightStepOpen) rememberLight();
    lightStepOpen = true;
    const by = event.shiftKey ? 0.1 : 0.01;
    setLight(light[0] + step[0] * by, light[1] + step[1] * by, true, event.timeStamp);
  });
  stage.addEventListener('keyup', (event) => {
    if (ARROWS[event.key]) {
      lightStepOpen = false;
      render(false, event.timeStamp);
    }
  });

  function typedLight() {
    const x = Number(fieldX.value);
    const y = Number(fieldY.value);
    if (fieldX.value.trim() === '' || fieldY.value.trim() === '' || !Number.isFinite(x) || !Number.isFinite(y)) {
      say('the light wants two numbers, fractions of the width and height');
      return;
    }
    if (x === light[0] && y === light[1]) return;
    rememberLight();
    light = [x, y];
    showLightFields();
    render(false);
  }
  for (const input of [fieldX, fieldY]) {
    input.addEventListener('change', typedLight);
    input.addEventListener('keydown', (event) => { if (event.key === 'Enter') typedLight(); });
  }

  return {
    position: () => light,
    dragging: () => dragging !== null,
    show: showLightFields,
  };
}
