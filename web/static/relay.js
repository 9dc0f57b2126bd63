// Live updates of the status and log pages over the browser push (STOMP over WebSocket).
// The pages show their data without this script; it only keeps them current.
(function () {
  'use strict';
  if (typeof StompJs === 'undefined') return;
  var live = document.getElementById('live');
  var statusPage = document.getElementById('links') !== null;
  var logTable = document.getElementById('log');

  function setLive(on) {
    if (live) live.textContent = on ? '(live)' : '(not live)';
  }

  function cell(row, text, cls) {
    var td = document.createElement('td');
    td.textContent = text;
    if (cls) td.className = cls;
    row.appendChild(td);
  }

  function fillTable(id, items, columns) {
    var body = document.querySelector('#' + id + ' tbody');
    if (!body) return;
    while (body.firstChild) body.removeChild(body.firstChild);
    items.forEach(function (item) {
      var row = document.createElement('tr');
      columns.forEach(function (c) {
        cell(row, item[c] === undefined ? '' : String(item[c]), c === 'state' ? 'state-' + item[c] : (c === 'body' ? 'body' : ''));
      });
      body.appendChild(row);
    });
  }

  function lookup(data, path) {
    return path.split('.').reduce(function (v, k) { return v == null ? undefined : v[k]; }, data);
  }

  function fillRecords(records) {
    var body = document.querySelector('#records tbody');
    if (!body) return;
    while (body.firstChild) body.removeChild(body.firstChild);
    records.forEach(function (record) {
      var row = document.createElement('tr');
      cell(row, record.kind);
      cell(row, record.number);
      cell(row, record.created);
      var td = document.createElement('td');
      var list = document.createElement('dl');
      list.className = 'fields';
      (record.fields || []).forEach(function (field) {
        var dt = document.createElement('dt');
        dt.textContent = field.label;
        var dd = document.createElement('dd');
        dd.textContent = field.value;
        list.appendChild(dt);
        list.appendChild(dd);
      });
      td.appendChild(list);
      row.appendChild(td);
      body.appendChild(row);
    });
  }

  function showHealth(health) {
    if (!health) return;
    ['link', 'cloud', 'login', 'uploads'].forEach(function (name) {
      var el = document.getElementById('health-' + name);
      var part = health[name];
      if (!el || !part) return;
      el.className = 'health-' + part.level;
      el.firstChild.textContent = part.state + ' ';
    });
  }

  function showStatus(data) {
    document.querySelectorAll('[data-field]').forEach(function (el) {
      var value = lookup(data, el.getAttribute('data-field'));
      if (value === null) value = 'unknown';
      if (value !== undefined) el.textContent = String(value);
    });
    showHealth(data.health);
    fillTable('links', data.links || [], ['host', 'port', 'kind', 'state', 'mode', 'peer', 'pending']);
    fillTable('queue', (data.queue || []).map(function (q) {
      return { status: q.status, count: q.count === null ? 'unknown' : q.count };
    }), ['status', 'count']);
    fillRecords(data.records || []);
    var problems = document.getElementById('problems');
    if (problems) {
      while (problems.firstChild) problems.removeChild(problems.firstChild);
      (data.problems || []).forEach(function (p) {
        var li = document.createElement('li');
        li.textContent = p;
        problems.appendChild(li);
      });
    }
  }

  function appendLog(events) {
    var body = logTable.querySelector('tbody');
    events.forEach(function (e) {
      var row = document.createElement('tr');
      row.className = 'level-' + e.priority;
      cell(row, e.time);
      cell(row, e.priority);
      cell(row, e.source);
      cell(row, e.text, 'body');
      body.appendChild(row);
    });
    while (body.rows.length > 1000) body.deleteRow(0);
  }

  var scheme = window.location.protocol === 'https:' ? 'wss://' : 'ws://';
  var client = new StompJs.Client({
    brokerURL: scheme + window.location.host + '/push',
    heartbeatIncoming: 10000,
    heartbeatOutgoing: 10000,
    reconnectDelay: 5000
  });
  client.onConnect = function () {
    setLive(true);
    if (statusPage) {
      client.subscribe('/topic/status', function (message) { showStatus(JSON.parse(message.body)); });
      client.publish({ destination: '/app/status', body: '' });
    }
    if (logTable) {
      client.subscribe('/topic/log', function (message) { appendLog(JSON.parse(message.body)); });
    }
  };
  client.onWebSocketClose = function () { setLive(false); };
  client.onStompError = function () { setLive(false); };
  client.activate();
})();
