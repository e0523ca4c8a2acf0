// A stand-in for the shell's page API object (`window.tolva`) for page tests. It records every
// call, answers the program's commands the way the native side does, keeps a fake window and
// monitor, and lets a test emit events and change that fake world.
//
// In a browser it is an init script: it installs itself when `window.__TOLVA_STUB_CONFIG__`
// is set (even to {}). In Node, evaluate this file and call
// `globalThis.createTolvaPageApiStub(target, config)` on an EventTarget standing in for window.
//
// It answers only as the native side may: contract.js and the command table's manifest
// (`__TOLVA_CONTRACT_MANIFEST__`) must be loaded first. A call the native side would refuse
// (unknown command, unknown or missing argument, wrong type) is rejected, and it and any
// reply of the stub (or of a test's `handle`) that departs from the declared shape is a
// contract violation: kept in `contractViolations`, written to the console as an error and
// handed to `__tolvaContractViolation` when the runner provides it, so the test fails.
//
// config: {label, window: {x, y, width, height, visible, focused}, monitor (null for none),
//          mgntVisible, appHidden, wsConnected, archive, dragMode: 'manual' | 'immediate',
//          settings: {theme, showCharacter, colorScheme} (tolva.json's "ui"), gateway: {installed, running,
//          version, issue, config_issue, failed_start: {text, at_ms, config_file}} (the status
//          check; a start fails on a config_issue with its text and keeps it as failed_start, a
//          refusal over the file, as the native side: the status tells it as start_error only
//          when it is not the file's, and as last_failed_start until a start succeeds), bootState, manualStop, decisions (stored
//          approval decisions), approvals {exec, plugin: the requests the gateway holds,
//          [{id, request}]; listed: whether it can list them (the 2026.3 gateways cannot);
//          unset, the gateway answers approval calls with null},
//          sessions (list_sessions' answer),
//          tasks, deliveryChannels, deliveryTargets {channel: [{id, name}]}, channelInstall
//          {lines, error, intervalMs}, boundChannels, soulFiles {name: content}, soulHistory
//          [{name, content, timestamp}] (backups), skills
//          (InstalledSkill records), skillInstall {lines, error, intervalMs}, clawhubToken,
//          hold [command names that wait for release(command)], json5Notices [{file, copy}]
//          (rewrites of a JSON5 document not yet told), json5Config {file, copy} (openclaw.json
//          is JSON5: the next model edit rewrites it, keeps its text in copy and tells so)}
(function install(global) {
  'use strict';

  const later = (() => {
    if (typeof setImmediate === 'function') return (fn) => setImmediate(fn);
    // A macrotask that a faked clock cannot hold back, as the native bridge's deliveries are.
    const channel = new MessageChannel();
    const queue = [];
    channel.port1.onmessage = () => {
      const fn = queue.shift();
      if (fn) fn();
    };
    return (fn) => {
      queue.push(fn);
      channel.port2.postMessage(0);
    };
  })();

  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const isI32 = (v) => Number.isInteger(v) && v >= -2147483648 && v <= 2147483647;
  const isU32 = (v) => Number.isInteger(v) && v >= 0 && v <= 4294967295;

  function loadContract() {
    const manifest = global.__TOLVA_CONTRACT_MANIFEST__;
    if (!global.TolvaContract || !manifest) {
      throw new Error(
        'page-API stub: load tests/web/support/contract.js and set __TOLVA_CONTRACT_MANIFEST__ ' +
          '(tests/web/support/contract-manifest.json) before the stub',
      );
    }
    return global.TolvaContract.create(manifest);
  }

  function createTolvaPageApiStub(target, config = {}) {
    const contract = loadContract();
    const contractViolations = [];
    const violation = (text) => {
      const message = `page API contract: ${text}`;
      contractViolations.push(message);
      if (typeof global.__tolvaContractViolation === 'function') global.__tolvaContractViolation(message);
      console.error(message);
      return message;
    };
    const w = config.window ?? {};
    const state = {
      label: config.label ?? 'main',
      window: {
        x: w.x ?? 100,
        y: w.y ?? 100,
        width: w.width ?? 480,
        height: w.height ?? 720,
        visible: w.visible ?? true,
        focused: w.focused ?? true,
      },
      monitor:
        config.monitor === undefined ? { position: { x: 0, y: 0 }, size: { width: 2880, height: 1800 }, scaleFactor: 2 } : config.monitor,
      mgntVisible: config.mgntVisible ?? false,
      appHidden: config.appHidden ?? false,
      wsConnected: config.wsConnected ?? true,
      archive: config.archive ?? { messages: [] },
      dragMode: config.dragMode ?? 'manual',
      tray: { title: '', tooltip: 'Tolva AI' },
      sendFailure: null,
      settings: { theme: 'purple', showCharacter: false, ...(config.settings ?? {}) },
      gateway: {
        installed: true,
        running: true,
        version: '2026.1.29',
        issue: null,
        config_issue: null,
        failed_start: null,
        ...(config.gateway ?? {}),
      },
      bootState: config.bootState ?? 2,
      manualStop: config.manualStop ?? false,
      decisions: config.decisions ?? {},
      approvals: config.approvals ?? null,
      sessions: config.sessions ?? { sessions: [] },
      // Channels, scheduled tasks, persona files and skills.
      tasks: config.tasks ?? config.panel?.tasks ?? [],
      deliveryChannels: config.deliveryChannels ?? [{ id: 'tolva', name: 'Tolva' }],
      deliveryTargets: config.deliveryTargets ?? {},
      channelInstall: { lines: [], error: null, intervalMs: 20, ...(config.channelInstall ?? {}) },
      boundChannels: config.boundChannels ?? [],
      soulFiles: config.soulFiles ?? {},
      soulHistory: config.soulHistory ?? [],
      skills: config.skills ?? [],
      skillInstall: { lines: null, error: null, intervalMs: 20, ...(config.skillInstall ?? {}) },
      clawhubToken: config.clawhubToken ?? null,
      json5Notices: config.json5Notices ?? [],
      json5Config: config.json5Config ?? null,
      // panel II: {models, channels, tasks, heartbeats, openclawVersion, latestVersion,
      // installScript: [{stage, percent, message, delayMs} | {fail}], gatewayConfig,
      // providerKeys, validKeys, probeApiType, customEndpoints: {base: {models, baseUrl} |
      // {error}}, saveFailure, update, updateFailure, installUpdateFailure}
      panel: {
        models: [],
        channels: [],
        tasks: [],
        heartbeats: [],
        openclawVersion: '2026.1.29',
        latestVersion: '2026.1.29',
        installScript: [],
        installArgs: [],
        gatewayConfig: { models: { providers: {} } },
        providerKeys: {},
        validKeys: [],
        probeApiType: 'openai',
        customEndpoints: {},
        saveFailure: null,
        update: null,
        updateFailure: null,
        installUpdateFailure: null,
        updateInstalled: false,
        ...(config.panel ?? {}),
      },
    };
    const calls = [];
    const emitted = [];
    const listeners = new Map();
    const focusHandlers = new Set();
    const overrides = new Map();
    const held = new Map((config.hold ?? []).map((c) => [c, []]));
    const channels = new Map();
    let nextId = 1;
    let messageCounter = 0;
    let pendingDrag = null;

    // How many deliveries of each event every listener has had (and finished, when it
    // returned a promise), so that a test can wait for a delivery that shows nothing.
    const handled = new Map();
    const countHandled = (name) => handled.set(name, (handled.get(name) ?? 0) + 1);
    // How many calls of each command have been answered or failed.
    const settled = new Map();

    // As the native side: the first rewrite of a JSON5 document keeps its text and leaves a
    // notice for the panel; the document is JSON from then on.
    function rewriteJson5() {
      const kept = state.json5Config;
      if (!kept) return;
      state.json5Config = null;
      state.json5Notices.push({ file: kept.file, copy: kept.copy });
      deliver('tolva:json5-copy-kept', { file: kept.file, copy: kept.copy });
    }

    function deliver(name, payload) {
      emitted.push({ event: name, payload: clone(payload) ?? null });
      const targets = [...(listeners.get(name) ?? [])];
      let pending = targets.length;
      if (!pending) countHandled(name);
      const done = () => {
        if (--pending === 0) countHandled(name);
      };
      for (const [id, handler] of targets) {
        later(() => {
          let result;
          try {
            result = handler({ event: name, id, payload: clone(payload) ?? null });
          } catch (error) {
            done();
            throw error;
          }
          Promise.resolve(result).finally(done);
        });
      }
    }

    function argsError(key, command, reason) {
      return `invalid args \`${key}\` for command \`${command}\`: ${reason}`;
    }

    function need(args, key, command, check) {
      if (!(key in args)) throw argsError(key, command, `command ${command} missing required key ${key}`);
      if (!check(args[key])) throw argsError(key, command, `invalid value for ${key}`);
      return args[key];
    }

    // A start or restart refused because the gateway cannot read its configuration: kept
    // as a failure of the file's, with its time.
    function refusedOnFile() {
      const text = state.gateway.config_issue;
      state.gateway.failed_start = { text, at_ms: Date.now(), config_file: true };
      return text;
    }

    const commands = {
      // Built-in operations behind tolva.event, tolva.window and tolva.app.
      // The native side answers with the listener's event id; the stub's handler id serves.
      'plugin:event|listen': (a) => a.handler,
      'plugin:event|unlisten': () => null,
      'plugin:event|emit': (a) => {
        deliver(a.event, a.payload);
        return null;
      },
      'plugin:window|outer_position': () => ({ x: state.window.x, y: state.window.y }),
      'plugin:window|set_position': (a) => {
        state.window.x = a.value.Physical.x;
        state.window.y = a.value.Physical.y;
        return null;
      },
      'plugin:window|set_size': (a) => {
        state.window.width = a.value.Physical.width;
        state.window.height = a.value.Physical.height;
        return null;
      },
      'plugin:window|is_visible': () => state.window.visible,
      'plugin:window|is_focused': () => state.window.focused,
      'plugin:window|current_monitor': () => clone(state.monitor),
      'plugin:app|version': () => '0.1.0',

      // The program's own commands, as the native side answers them.
      start_drag: () => {
        if (state.dragMode === 'immediate') {
          deliver('tolva:drag-end', null);
          return null;
        }
        return new Promise((resolve) => {
          pendingDrag = () => {
            deliver('tolva:drag-end', null);
            resolve(null);
          };
        });
      },
      set_window_frame: (a) => {
        const x = need(a, 'x', 'set_window_frame', isI32);
        const y = need(a, 'y', 'set_window_frame', isI32);
        const width = need(a, 'width', 'set_window_frame', isU32);
        const height = need(a, 'height', 'set_window_frame', isU32);
        Object.assign(state.window, { width, height, x, y });
        return null;
      },
      open_url: (a) => {
        const url = need(a, 'url', 'open_url', (v) => typeof v === 'string');
        if (!url.startsWith('http://') && !url.startsWith('https://')) throw '只允许 http/https 链接';
        return null;
      },
      is_mgnt_visible: () => state.mgntVisible,
      is_app_hidden: () => state.appHidden,
      set_tray_unread: (a) => {
        const count = need(a, 'count', 'set_tray_unread', isU32);
        state.tray.tooltip = count === 0 ? 'Tolva AI' : `Tolva AI (${count} unread)`;
        state.tray.title = count === 0 ? '' : count < 100 ? String(count) : '99+';
        return null;
      },
      relay_to_main: (a) => {
        deliver(a.event, a.payload ?? null);
        return null;
      },
      relay_to_mgnt: (a) => {
        deliver(a.event, a.payload ?? null);
        return null;
      },
      send_message: (a) => {
        const text = String(need(a, 'text', 'send_message', (v) => typeof v === 'string')).trim();
        if (!text) throw 'empty message';
        const sessionKey = a.sessionKey ?? 'main';
        const id = `m_${Date.now()}_${messageCounter++}`;
        deliver('tolva:user-message', { id, text, ts: Date.now(), sessionKey });
        // As the native side: the event names the send, the command fails with the cause.
        if (state.sendFailure) {
          deliver('tolva:ai-error', { id, error: `发送失败: ${state.sendFailure}`, sessionKey });
          throw state.sendFailure;
        }
        return typeof crypto !== 'undefined' && crypto.randomUUID ? crypto.randomUUID() : `run-${id}`;
      },
      gateway_ws_status: () => state.wsConnected,
      load_archived_history: () => clone(state.archive),
      gateway_ws_call: (a) => {
        const method = need(a, 'method', 'gateway_ws_call', (v) => typeof v === 'string');
        if (!state.wsConnected) throw 'Gateway WebSocket not connected';
        // The approvals a gateway holds, as it lists, waits on and decides them.
        const kind = method.split('.')[0];
        const held = state.approvals?.[kind];
        const find = () => held.findIndex((r) => r.id === a.params?.id || r.id.startsWith(a.params?.id));
        if (held && method.endsWith('.approval.list')) {
          if (!state.approvals.listed) throw `unknown method: ${method}`;
          return clone(held);
        }
        // As the gateway of today: a connection may only wait on requests it asked itself,
        // so any other request, held or not, answers as gone.
        if (held && method === 'exec.approval.waitDecision') throw 'approval expired or not found';
        if (held && method.endsWith('.approval.resolve')) {
          const at = find();
          if (at < 0) throw 'unknown or expired approval id';
          held.splice(at, 1);
          return { ok: true };
        }
        return null;
      },
      track_event: () => null,
      start_analytics: () => null,
      read_tolva_config: () => ({
        theme: state.settings.theme,
        show_character: state.settings.showCharacter,
        ...(state.settings.colorScheme ? { colorScheme: state.settings.colorScheme } : {}),
      }),
      save_tolva_config: (a) => {
        const theme = need(a, 'theme', 'save_tolva_config', (v) => typeof v === 'string');
        const showCharacter = need(a, 'showCharacter', 'save_tolva_config', (v) => typeof v === 'boolean');
        const scheme = a.colorScheme ?? null;
        if (scheme !== null && scheme !== 'light' && scheme !== 'dark')
          throw `invalid colorScheme \`${scheme}\`: expected "light" or "dark"`;
        Object.assign(state.settings, { theme, showCharacter }, scheme ? { colorScheme: scheme } : {});
        return null;
      },
      set_character_visible: (a) => {
        const visible = need(a, 'visible', 'set_character_visible', (v) => typeof v === 'boolean');
        state.appHidden = !visible;
        deliver('tolva:character-visibility', visible);
        return null;
      },
      connect_gateway: () => null,
      check_gateway_status: () => ({
        installed: state.gateway.installed,
        running: state.gateway.running,
        version: state.gateway.version,
        config_path: null,
        issue: state.gateway.issue,
        config_issue: state.gateway.config_issue,
        start_error: state.gateway.failed_start && !state.gateway.failed_start.config_file ? state.gateway.failed_start.text : null,
        last_failed_start: state.gateway.failed_start
          ? { text: state.gateway.failed_start.text, at_ms: state.gateway.failed_start.at_ms }
          : null,
      }),
      get_gateway_boot_state: () => state.bootState,
      get_manual_stop: () => state.manualStop,
      get_gateway_stats: () => ({ uptime_ms: state.gateway.running ? 1000 : null, today_requests: 0, avg_response_ms: null }),
      start_gateway: () => {
        if (!state.gateway.installed) throw 'OpenClaw 未安装';
        state.manualStop = false;
        if (state.gateway.config_issue) throw refusedOnFile();
        state.gateway.failed_start = null;
        state.gateway.running = true;
        deliver('tolva:gateway-started', null);
        return null;
      },
      stop_gateway: () => {
        state.manualStop = true;
        state.gateway.running = false;
        return null;
      },
      restart_gateway: () => {
        if (!state.gateway.installed) throw 'OpenClaw 未安装';
        if (state.gateway.config_issue) throw refusedOnFile();
        state.gateway.failed_start = null;
        state.gateway.running = true;
        deliver('tolva:gateway-started', null);
        return null;
      },
      list_sessions: () => clone(state.sessions),
      abort_chat: (a) => {
        need(a, 'sessionKey', 'abort_chat', (v) => typeof v === 'string');
        need(a, 'runId', 'abort_chat', (v) => typeof v === 'string');
        return { ok: true, aborted: true };
      },
      reset_session: (a) => ({ ok: true, key: need(a, 'sessionKey', 'reset_session', (v) => typeof v === 'string') }),
      approvals_decisions_load: () => clone(state.decisions),
      approvals_decisions_save: (a) => {
        state.decisions = clone(need(a, 'records', 'approvals_decisions_save', (v) => v && typeof v === 'object'));
        return null;
      },
      // Channels, scheduled tasks, persona files and skills, with the native side's checks
      // and error texts.
      ...taskAndPersonaCommands(),

      // --- panel II: status, models, install, versions, updater ---
      get_models_status: () => ({
        models: clone(state.panel.models),
        resolved_model: state.panel.models.find((m) => m.is_default)?.key ?? null,
      }),
      get_channels_status: () => clone(state.panel.channels),
      list_heartbeat_logs: (a) => clone(state.panel.heartbeats.slice(0, a.limit ?? 5)),
      set_primary_model: (a) => {
        const key = need(a, 'model', 'set_primary_model', (v) => typeof v === 'string');
        if (!state.panel.models.some((m) => m.key === key)) throw `模型 ${key} 不存在`;
        for (const m of state.panel.models) m.is_default = m.key === key;
        rewriteJson5();
        return null;
      },
      remove_model: (a) => {
        const key = need(a, 'model', 'remove_model', (v) => typeof v === 'string');
        state.panel.models = state.panel.models.filter((m) => m.key !== key);
        rewriteJson5();
        return null;
      },
      take_json5_copy_notices: () => state.json5Notices.splice(0),
      get_openclaw_version: () => state.panel.openclawVersion,
      check_latest_version: () => {
        if (state.panel.latestVersion === null) throw '网络错误';
        return state.panel.latestVersion;
      },
      install_openclaw: async (a) => {
        state.panel.installArgs.push(clone(a));
        for (const step of state.panel.installScript) {
          await new Promise((resolve) => setTimeout(resolve, step.delayMs ?? 30));
          if (step.fail) throw step.fail;
          deliver('install-progress', { stage: step.stage, percent: step.percent, message: step.message ?? '' });
        }
        state.gateway.installed = true;
        state.gateway.issue = null;
        return null;
      },
      read_gateway_config: () => clone(state.panel.gatewayConfig),
      get_provider_api_key: (a) =>
        state.panel.providerKeys[need(a, 'provider', 'get_provider_api_key', (v) => typeof v === 'string')] ?? null,
      validate_api_key: (a) => {
        const key = need(a, 'apiKey', 'validate_api_key', (v) => typeof v === 'string');
        if (!state.panel.validKeys.includes(key)) throw 'API Key 无效 (401)';
        if (a.model === 'probe' && a.apiType !== state.panel.probeApiType) throw 'HTTP 404';
        return null;
      },
      fetch_custom_models: (a) => {
        const base = need(a, 'baseUrl', 'fetch_custom_models', (v) => typeof v === 'string');
        const e = state.panel.customEndpoints[base];
        if (!e) throw `无法连接 ${base}`;
        if (e.error) throw e.error;
        return { models: clone(e.models), baseUrl: e.baseUrl ?? base };
      },
      add_model_provider: (a) => {
        need(a, 'provider', 'add_model_provider', (v) => typeof v === 'string');
        need(a, 'models', 'add_model_provider', (v) => Array.isArray(v) && v.length > 0);
        if (state.panel.saveFailure) throw state.panel.saveFailure;
        const prefix = a.provider === 'custom' ? `custom-${new URL(a.customBaseUrl).hostname.split('.')[0]}` : null;
        for (const id of a.models) {
          const key = prefix ? `${prefix}/${id}` : id;
          if (!state.panel.models.some((m) => m.key === key)) {
            state.panel.models.push({ key, available: true, is_default: state.panel.models.length === 0, is_current: false });
          }
        }
        return null;
      },
      'plugin:updater|check': () => {
        if (state.panel.updateFailure) throw state.panel.updateFailure;
        return clone(state.panel.update);
      },
      'plugin:updater|download_and_install': async (a) => {
        const ch = a.onEvent && channels.get(a.onEvent.__channel);
        const send = (m) => ch && ch.onmessage(clone(m));
        send({ event: 'Started', data: { contentLength: 10 } });
        send({ event: 'Progress', data: { chunkLength: 10 } });
        if (state.panel.installUpdateFailure) throw state.panel.installUpdateFailure;
        send({ event: 'Finished' });
        state.panel.updateInstalled = true;
        return null;
      },
    };

    function taskItem(a, id) {
      return {
        id,
        name: a.name,
        schedule: a.at ?? a.schedule,
        scheduleKind: a.at ? 'at' : 'cron',
        cronExpr: a.at ? '' : a.schedule,
        atIso: a.at ?? '',
        message: a.message,
        deliveryChannel: a.channel ?? 'last',
        deliveryAccountId: a.accountId ?? '',
        deliveryTo: a.to ?? '',
        enabled: true,
        lastRun: '未运行',
        status: 'running',
        createdAt: Date.now(),
      };
    }

    // Plays lines onto a channel one by one, then settles like the native command does:
    // only after the last line is out.
    function stream(channelRef, lines, intervalMs, wrap) {
      const channel = channels.get(channelRef?.__channel);
      return new Promise((resolve) => {
        let i = 0;
        const next = () => {
          if (i >= lines.length) {
            resolve();
            return;
          }
          if (channel) channel.onmessage(clone(wrap(lines[i], i === lines.length - 1)));
          i += 1;
          setTimeout(next, intervalMs);
        };
        setTimeout(next, intervalMs);
      });
    }

    const SOUL_NAMES = [
      'SOUL.md',
      'IDENTITY.md',
      'USER.md',
      'AGENTS.md',
      'TOOLS.md',
      'HEARTBEAT.md',
      'BOOT.md',
      'BOOTSTRAP.md',
      'MEMORY.md',
    ];
    const WORKSPACE = '/home/user/.openclaw/workspace';
    const soulName = (a, command) => {
      const name = need(a, 'name', command, (v) => typeof v === 'string');
      if (!SOUL_NAMES.includes(name)) throw `不允许编辑的文件名: ${name}`;
      return name;
    };
    // As the native side: an empty old content is not kept, and a second backup within one
    // second takes the next free second.
    const backup = (name) => {
      if (!state.soulFiles[name]) return;
      const taken = state.soulHistory.filter((b) => b.name === name).map((b) => b.timestamp);
      const timestamp = Math.max(Math.floor(Date.now() / 1000), ...taken.map((t) => t + 1));
      state.soulHistory.unshift({ name, content: state.soulFiles[name], timestamp });
    };

    function taskAndPersonaCommands() {
      const str = (v) => typeof v === 'string';
      const strOrNull = (v) => v === null || typeof v === 'string';
      const taskArgs = (a, command) => {
        for (const key of ['name', 'schedule', 'channel', 'message']) need(a, key, command, str);
        for (const key of ['at', 'to', 'accountId']) if (key in a) need(a, key, command, strOrNull);
        if (!a.name.trim()) throw '任务名称不能为空';
        if (!a.schedule.trim() && !a.at) throw '执行计划不能为空';
        return a;
      };
      const findTask = (a, command) => {
        const id = need(a, 'id', command, str);
        const task = state.tasks.find((t) => t.id === id);
        if (!task) throw `未找到任务: ${id}`;
        return task;
      };
      return {
        list_cron_tasks: () => clone(state.tasks),
        add_cron_task: (a) => {
          const task = taskItem(taskArgs(a, 'add_cron_task'), `job-${state.tasks.length + 1}`);
          state.tasks.push(task);
          return task;
        },
        edit_cron_task: (a) => {
          const old = findTask(a, 'edit_cron_task');
          const task = { ...taskItem(taskArgs(a, 'edit_cron_task'), old.id), enabled: old.enabled };
          state.tasks[state.tasks.indexOf(old)] = task;
          return task;
        },
        set_cron_task_enabled: (a) => {
          const task = findTask(a, 'set_cron_task_enabled');
          task.enabled = need(a, 'enabled', 'set_cron_task_enabled', (v) => typeof v === 'boolean');
          return task;
        },
        remove_cron_task: (a) => {
          const task = findTask(a, 'remove_cron_task');
          state.tasks.splice(state.tasks.indexOf(task), 1);
          return null;
        },
        run_cron_task_now: (a) => {
          findTask(a, 'run_cron_task_now');
          return null;
        },
        list_available_delivery_channels: () => clone(state.deliveryChannels),
        list_delivery_targets: (a) => clone(state.deliveryTargets[need(a, 'channel', 'list_delivery_targets', str)] ?? []),

        reset_channel_install: (a) => {
          const channel = need(a, 'channel', 'reset_channel_install', str);
          if (channel !== 'feishu' && channel !== 'wechat') throw `不支持的通道: ${channel}`;
          return null;
        },
        install_channel: async (a) => {
          const channel = need(a, 'channel', 'install_channel', str);
          need(a, 'onEvent', 'install_channel', (v) => v && typeof v === 'object');
          const args = { feishu: '-y @larksuite/openclaw-lark install', wechat: '-y @tencent-weixin/openclaw-weixin-cli@latest install' }[
            channel
          ];
          if (!args) throw `不支持的通道: ${channel}`;
          const { lines, error, intervalMs } = state.channelInstall;
          await stream(a.onEvent, [`$ npx ${args}`, ...lines], intervalMs, (line) => ({
            line,
            qr_url: /https:\/\/[^\s"')\]]+/.exec(line)?.[0] ?? null,
          }));
          if (error) throw error;
          return null;
        },
        check_channel_bound: (a) => state.boundChannels.includes(need(a, 'channel', 'check_channel_bound', str)),

        list_workspace_md_files: () =>
          SOUL_NAMES.map((name) => {
            const exists = name in state.soulFiles;
            return {
              name,
              exists,
              size: exists ? new TextEncoder().encode(state.soulFiles[name]).length : 0,
              mtime: exists ? 1741136820 : null,
            };
          }),
        read_workspace_md: (a) => {
          const name = soulName(a, 'read_workspace_md');
          const exists = name in state.soulFiles;
          return { name, path: `${WORKSPACE}/${name}`, content: exists ? state.soulFiles[name] : '', exists };
        },
        write_workspace_md: (a) => {
          const name = soulName(a, 'write_workspace_md');
          const content = need(a, 'content', 'write_workspace_md', str);
          backup(name);
          state.soulFiles[name] = content;
          return null;
        },
        delete_workspace_md: (a) => {
          const name = soulName(a, 'delete_workspace_md');
          backup(name);
          delete state.soulFiles[name];
          return null;
        },
        list_workspace_md_history: (a) => {
          const name = need(a, 'name', 'list_workspace_md_history', str);
          if (!SOUL_NAMES.includes(name)) throw `不允许的文件名: ${name}`;
          return state.soulHistory
            .filter((b) => b.name === name)
            .sort((x, y) => y.timestamp - x.timestamp)
            .map((b) => ({
              name,
              path: `/home/user/.tolva/soul-history/${name}.${b.timestamp}.bak`,
              timestamp: b.timestamp,
              size: new TextEncoder().encode(b.content).length,
            }));
        },
        read_workspace_md_backup: (a) => {
          const name = soulName(a, 'read_workspace_md_backup');
          const timestamp = need(a, 'timestamp', 'read_workspace_md_backup', Number.isSafeInteger);
          const hit = state.soulHistory.find((b) => b.name === name && b.timestamp === timestamp);
          if (!hit) throw `未找到 ${name} 的备份: ${timestamp}`;
          return { name, path: `/home/user/.tolva/soul-history/${name}.${timestamp}.bak`, content: hit.content, exists: true };
        },

        list_installed_skills: () => {
          if (!state.wsConnected) throw '网关未连接，无法获取技能列表';
          return clone(state.skills);
        },
        install_clawhub_skill: async (a) => {
          const slug = need(a, 'slug', 'install_clawhub_skill', str);
          need(a, 'onEvent', 'install_clawhub_skill', (v) => v && typeof v === 'object');
          const { error, intervalMs } = state.skillInstall;
          const lines = state.skillInstall.lines ?? [
            ...(state.clawhubToken ? [] : ['⚠ 未配置 ClawHub Token，匿名安装可能因频率限制失败']),
            `$ npx clawhub@latest install ${slug}`,
            `✔ OK. Installed ${slug}`,
            error ? `✗ ${error}` : '✓ 安装完成',
          ];
          await stream(a.onEvent, lines, intervalMs, (line, last) => ({
            line,
            done: last,
            status: last ? (error ? 'error' : 'success') : null,
          }));
          if (error) throw error;
          state.skills.push({
            name: slug,
            description: null,
            emoji: null,
            source: 'openclaw-managed',
            bundled: false,
            eligible: true,
            disabled: false,
            homepage: null,
            baseDir: `/home/user/.openclaw/skills/${slug}`,
            missing: null,
          });
          return null;
        },
        uninstall_skill: (a) => {
          const slug = need(a, 'slug', 'uninstall_skill', str);
          const before = state.skills.length;
          state.skills = state.skills.filter(
            (s) =>
              (s.baseDir ?? '')
                .replace(/[\\/]+$/, '')
                .split(/[\\/]/)
                .pop() !== slug,
          );
          if (state.skills.length === before) throw `卸载失败：npx 未找到（且 managed-skills 目录中未找到匹配项）`;
          return null;
        },
        get_clawhub_token: () => state.clawhubToken,
        set_clawhub_token: (a) => {
          const token = need(a, 'token', 'set_clawhub_token', str).trim();
          state.clawhubToken = token === '' ? null : token;
          return null;
        },
      };
    }

    async function invoke(command, args = {}) {
      const plain = clone(args) ?? {};
      calls.push({ cmd: command, args: plain, t: Date.now() });
      try {
        return await answer(command, plain);
      } finally {
        settled.set(command, (settled.get(command) ?? 0) + 1);
      }
    }

    async function answer(command, plain) {
      await new Promise((resolve) => later(resolve));
      const refused = contract.checkCall(command, plain);
      if (refused) throw violation(refused);
      // A held command answers only once the test releases it (a slow native side).
      if (held.has(command)) await new Promise((resolve) => held.get(command).push(resolve));
      const handler = overrides.get(command) ?? commands[command];
      if (!handler) throw `Command ${command} not found`;
      let value;
      try {
        value = clone(await handler(plain, api)) ?? null;
      } catch (error) {
        throw typeof error === 'string' ? error : String(error?.message ?? error);
      }
      const wrong = contract.checkReply(command, value);
      if (wrong) violation(wrong);
      return value;
    }

    class Channel {
      constructor(onmessage) {
        this.id = nextId++;
        this.onmessage = onmessage ?? (() => {});
        channels.set(this.id, this);
      }
      toJSON() {
        return { __channel: this.id };
      }
    }

    class PhysicalPosition {
      constructor(x, y) {
        this.x = x;
        this.y = y;
      }
      toJSON() {
        return { Physical: { x: this.x, y: this.y } };
      }
    }

    class PhysicalSize {
      constructor(width, height) {
        this.width = width;
        this.height = height;
      }
      toJSON() {
        return { Physical: { width: this.width, height: this.height } };
      }
    }

    const label = state.label;
    const currentWindow = {
      label,
      outerPosition: () => invoke('plugin:window|outer_position', { label }),
      setPosition: (p) => invoke('plugin:window|set_position', { label, value: p }),
      setSize: (s) => invoke('plugin:window|set_size', { label, value: s }),
      isVisible: () => invoke('plugin:window|is_visible', { label }),
      isFocused: () => invoke('plugin:window|is_focused', { label }),
      onFocusChanged: async (handler) => {
        focusHandlers.add(handler);
        return () => focusHandlers.delete(handler);
      },
    };

    const tolva = {
      invoke,
      Channel,
      event: {
        listen: async (name, handler) => {
          const id = nextId++;
          if (!listeners.has(name)) listeners.set(name, new Map());
          listeners.get(name).set(id, handler);
          await invoke('plugin:event|listen', { event: name, handler: id });
          return () => {
            listeners.get(name)?.delete(id);
            invoke('plugin:event|unlisten', { event: name, eventId: id }).catch(() => {});
          };
        },
        emit: (name, payload) => invoke('plugin:event|emit', { event: name, payload }),
      },
      window: {
        getCurrent: () => currentWindow,
        currentMonitor: () => invoke('plugin:window|current_monitor', { label }),
        PhysicalPosition,
        PhysicalSize,
      },
      app: { getVersion: () => invoke('plugin:app|version', {}) },
    };

    // What a test holds on to.
    const api = {
      state,
      calls,
      emitted,
      contractViolations,
      // The commands the stub answers by itself (not counting a test's `handle`).
      answers: () => Object.keys(commands),
      callsOf: (command) => calls.filter((c) => c.cmd === command),
      clearCalls: () => {
        calls.length = 0;
        emitted.length = 0;
      },
      emit: (name, payload) => deliver(name, payload),
      handle: (command, fn) => overrides.set(command, fn),
      release: (command) => {
        const waiting = held.get(command) ?? [];
        held.delete(command);
        for (const go of waiting) go();
      },
      listenerCount: (name) => listeners.get(name)?.size ?? 0,
      handledCount: (name) => handled.get(name) ?? 0,
      settledCount: (command) => settled.get(command) ?? 0,
      setFocused: (focused) => {
        state.window.focused = focused;
        for (const h of focusHandlers) later(() => h({ event: 'focus-changed', payload: focused }));
      },
      finishDrag: () => {
        const finish = pendingDrag;
        pendingDrag = null;
        if (finish) finish();
        return Boolean(finish);
      },
      sendToChannel: (id, message) => {
        const channel = channels.get(id);
        if (channel) later(() => channel.onmessage(clone(message)));
      },
    };

    target.tolva = tolva;
    target.__tolvaStub = api;
    return api;
  }

  global.createTolvaPageApiStub = createTolvaPageApiStub;
  if (typeof window !== 'undefined' && global === window && window.__TOLVA_STUB_CONFIG__) {
    createTolvaPageApiStub(window, window.__TOLVA_STUB_CONFIG__);
  }
})(typeof window !== 'undefined' ? window : globalThis);
