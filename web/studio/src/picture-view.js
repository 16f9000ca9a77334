// The picture pane: the full-size canvas, a canvas of the preview's own size
// laid over it while the light is dragged (scaled by the browser, so a big
// picture costs a small draw), the light's marker, and fit / 1:1 / zoom and
// pan. Panning is the pane's own scrolling (scroll bars, the wheel, a
// middle-button or Space drag); Ctrl+wheel (a pinch) zooms at the pointer.
const MIN_ZOOM = 1 / 64;
const MAX_ZOOM = 16;
const STEP = 1.25;

export function pictureView({ box, stage, full, preview, marker, zoomOutput, panToggle }) {
  let width = 16;
  let height = 9;
  let zoom = 1;
  let fitting = true;

  const fitZoom = () => Math.min(box.clientWidth / width, box.clientHeight / height, MAX_ZOOM) || 1;

  function apply() {
    if (fitting) zoom = fitZoom();
    stage.style.width = `${Math.max(1, Math.round(width * zoom))}px`;
    stage.style.height = `${Math.max(1, Math.round(height * zoom))}px`;
    stage.classList.toggle('pixelated', zoom >= 2);
    zoomOutput.value = `${fitting ? 'fit, ' : ''}${Math.round(zoom * 1000) / 10}%`;
    stage.dataset.zoom = String(zoom);
  }

  // Zooms to z keeping the picture point under (cx, cy) of the pane in place.
  function zoomTo(z, cx = box.clientWidth / 2, cy = box.clientHeight / 2) {
    const next = Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, z));
    const stageBox = stage.getBoundingClientRect();
    const paneBox = box.getBoundingClientRect();
    const px = (paneBox.left + cx - stageBox.left) / zoom;
    const py = (paneBox.top + cy - stageBox.top) / zoom;
    fitting = false;
    zoom = next;
    apply();
    box.scrollLeft = px * zoom - cx;
    box.scrollTop = py * zoom - cy;
  }

  new ResizeObserver(() => { if (fitting) apply(); }).observe(box);

  box.addEventListener('wheel', (event) => {
    if (!event.ctrlKey) return;
    event.preventDefault();
    const paneBox = box.getBoundingClientRect();
    zoomTo(zoom * (event.deltaY < 0 ? STEP : 1 / STEP), event.clientX - paneBox.left, event.clientY - paneBox.top);
  }, { passive: false });

  // Panning by drag: the middle button, or the left one (a finger) with
  // Space held or the Pan toggle down (on a phone, the one way).
  let space = false;
  panToggle.addEventListener('click', () => {
    panToggle.setAttribute('aria-pressed', String(panToggle.getAttribute('aria-pressed') !== 'true'));
  });
  const panMode = () => panToggle.getAttribute('aria-pressed') === 'true';
  let pan = null;
  window.addEventListener('keydown', (event) => {
    if (event.code === 'Space' && box.contains(document.activeElement)) { space = true; event.preventDefault(); }
  });
  window.addEventListener('keyup', (event) => { if (event.code === 'Space') space = false; });
  box.addEventListener('pointerdown', (event) => {
    if (!(event.button === 1 || (event.button === 0 && (space || panMode())))) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    box.setPointerCapture(event.pointerId);
    pan = { id: event.pointerId, x: event.clientX, y: event.clientY, left: box.scrollLeft, top: box.scrollTop };
  }, true);
  box.addEventListener('pointermove', (event) => {
    if (pan?.id !== event.pointerId) return;
    box.scrollLeft = pan.left - (event.clientX - pan.x);
    box.scrollTop = pan.top - (event.clientY - pan.y);
  });
  const endPan = (event) => { if (pan?.id === event.pointerId) pan = null; };
  box.addEventListener('pointerup', endPan);
  box.addEventListener('pointercancel', endPan);
  const panning = () => pan !== null;

  return {
    panning,
    setSize(w, h) {
      width = w;
      height = h;
      full.width = w;
      full.height = h;
      fitting = true;
      apply();
    },
    fit() { fitting = true; apply(); },
    actualSize() { zoomTo(1); },
    zoomIn() { zoomTo(zoom * STEP); },
    zoomOut() { zoomTo(zoom / STEP); },
    // The preview laid over the picture, or (null) the picture itself.
    showPreview(image) {
      if (!image) {
        preview.hidden = true;
        return;
      }
      if (preview.width !== image.width || preview.height !== image.height) {
        preview.width = image.width;
        preview.height = image.height;
      }
      preview.getContext('2d').putImageData(image, 0, 0);
      preview.hidden = false;
    },
    // Off the picture, no marker (it would widen the pane's scrolling).
    showLight([x, y]) {
      marker.hidden = !(x >= 0 && x <= 1 && y >= 0 && y <= 1);
      marker.style.left = `${x * 100}%`;
      marker.style.top = `${y * 100}%`;
    },
  };
}
