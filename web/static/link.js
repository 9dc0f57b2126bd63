// The link command form without leaving the page: while the relay waits for the timing system's
// reply the page says so and how long it may still take, then shows the reply or the reason.
// Without this script the form posts as usual and the reply comes as a new page.
(function () {
  'use strict';
  var form = document.getElementById('command-form');
  if (!form || !window.fetch || !window.URLSearchParams) return;
  var waiting = document.getElementById('command-waiting');
  var left = document.getElementById('wait-left');
  var button = document.getElementById('run-command');
  var reply = document.getElementById('reply');
  var title = document.getElementById('reply-title');
  var body = document.getElementById('reply-body');
  var timeoutMs = Number(form.getAttribute('data-timeout-ms')) || 40000;

  function clearFieldErrors() {
    form.querySelectorAll('.field-error').forEach(function (el) { el.textContent = ''; });
    form.querySelectorAll('[aria-invalid]').forEach(function (el) { el.removeAttribute('aria-invalid'); });
  }

  function showFieldError(field, text) {
    var note = document.getElementById(field + '-error');
    var input = form.querySelector('[name="' + field + '"]');
    if (note) note.textContent = text;
    if (input) input.setAttribute('aria-invalid', 'true');
  }

  function showReply(heading, ok, text, detail) {
    while (body.firstChild) body.removeChild(body.firstChild);
    title.textContent = heading;
    var line = document.createElement('p');
    line.className = ok ? 'ok' : 'error';
    line.id = ok ? 'reply-ok' : 'reply-error';
    line.textContent = text;
    body.appendChild(line);
    if (detail !== undefined) {
      var pre = document.createElement('pre');
      pre.id = 'reply-text';
      pre.textContent = detail;
      body.appendChild(pre);
    }
    reply.hidden = false;
  }

  form.addEventListener('submit', function (event) {
    event.preventDefault();
    clearFieldErrors();
    var data = new URLSearchParams(new FormData(form));
    var heading = 'Reply to ' + data.get('command') + ' ' + data.get('id');
    var started = Date.now();
    var timer = window.setInterval(function () {
      var rest = Math.max(0, Math.ceil((timeoutMs - (Date.now() - started)) / 1000));
      left.textContent = String(rest);
    }, 250);
    left.textContent = String(Math.ceil(timeoutMs / 1000));
    waiting.hidden = false;
    button.disabled = true;
    reply.hidden = true;
    fetch('/api/link/command', {
      method: 'POST',
      body: data,
      credentials: 'same-origin',
      headers: { 'X-CSRF-Token': data.get('_csrf'), 'Accept': 'application/json' }
    }).then(function (response) {
      return response.json().then(function (json) { return { status: response.status, json: json }; });
    }).then(function (answer) {
      var json = answer.json;
      if (json.field) {
        showFieldError(json.field, json.error);
      } else if (json.ok) {
        showReply(heading, true, 'The timing system answered.', JSON.stringify(json.reply, null, 2));
      } else {
        showReply(heading, false, json.error || ('The relay answered ' + answer.status + '.'));
      }
    }).catch(function (error) {
      showReply(heading, false, 'The relay did not answer: ' + error);
    }).then(function () {
      window.clearInterval(timer);
      waiting.hidden = true;
      button.disabled = false;
    });
  });
})();
